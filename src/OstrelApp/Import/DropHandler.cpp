#include "OstrelApp/Import/DropHandler.hpp"

#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/Import/ImportNote.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"
#include "OstrelPlatform/Media/MediaDuration.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace fs = std::filesystem;

struct DropHandler::Import {
    Path file;
    // Opened once by the hash step and read again by the copy, so the file
    // checked is the file copied; closed once copied.
    UniqueFd source;
    int openError = 0;
    OstrelSettings settings;
    std::string sha256;
    std::int64_t sizeBytes = 0;
    std::vector<SessionRef> existing;
    Path folder;
    // In the folder from its making until the file is settled.
    ImportNote note;
    // The flow's token for this import, from its start on.
    TranscriptionJob job;
    SessionDate createdAt;
};

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The extension as written, without its dot; empty when there is none.
std::string extensionOf(const fs::path& file)
{
    const std::string extension = file.extension().string();
    return extension.empty() ? std::string() : extension.substr(1);
}

// The copy is the one write whose size the user picks: a disk or quota that
// is full, or a file larger than the library's file system (or the process)
// allows, all mean the library cannot take it.
bool libraryCannotHold(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// At most `size` bytes (what fstat reported when the file was checked and
// hashed), owner-only like every file of a session folder. False when `stop`
// ended it (the partial copy is removed); throws when a read or write fails.
bool copyPrivately(int from, std::uint64_t size, const fs::path& to, const std::stop_token& stop)
{
    std::error_code ignored;
    fs::remove(to, ignored);
    const UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    const auto fail = [&to](const std::string& what) {
        const int error = errno;
        std::error_code removeError;
        fs::remove(to, removeError);
        if (libraryCannotHold(error)) {
            ostrelLog("library: " + what + " " + to.string() + ": " + std::strerror(error));
            throw OstrelError::storageFull();
        }
        throw std::system_error(error, std::generic_category(), what + " " + to.string());
    };
    if (out.get() < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + to.string());
    if (::fchmod(out.get(), 0600) != 0)
        fail("cannot set the mode of");
    constexpr std::size_t chunk = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    std::uint64_t offset = 0;
    while (offset < size) {
        if (stop.stop_requested()) {
            fs::remove(to, ignored);
            return false;
        }
        const ssize_t n = ::pread(from, buffer.get(), std::size_t(std::min<std::uint64_t>(chunk, size - offset)),
                                  off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read the file to copy into");
        if (n == 0)
            break; // shorter than it was: the copy holds what is there
        if (!FileIO::writeAll(out.get(), std::string_view(buffer.get(), std::size_t(n))))
            fail("cannot write");
        offset += std::uint64_t(n);
    }
    return true;
}

// An import that ends before its meta.json is written leaves nothing behind:
// its copy (when made), its note and the folder it made go. Whatever else is
// inside stays, and the folder with it.
void removeUnfinished(const fs::path& folder, const std::optional<fs::path>& copy, ImportNote& note)
{
    if (copy)
        ::unlink(copy->c_str());
    note.remove();
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
        ostrelLog("library: cannot remove the unfinished import " + folder.string() + ": " + std::strerror(errno));
}

bool settleFile(const std::function<bool(const fs::path&)>& settled, const fs::path& file)
{
    return !settled || settled(file);
}

} // namespace

// The worker's results, queued for the main executor and taken there in
// batches: one turn runs up to stepsPerTurn of them and leaves the rest to
// the next turn, so events that came meanwhile (a bus call, a redraw) wait
// for a few steps, never for a thousand.
class DropHandler::Handback : public std::enable_shared_from_this<Handback> {
public:
    explicit Handback(Executor& main) : main_(main) {}

    // Any thread.
    void post(Executor::Task step)
    {
        {
            const std::lock_guard lock(mutex_);
            steps_.push_back(std::move(step));
            if (std::exchange(scheduled_, true))
                return;
        }
        main_.post([self = shared_from_this()] { self->runTurn(); });
    }

private:
    void runTurn()
    {
        std::vector<Executor::Task> batch;
        bool more = false;
        {
            const std::lock_guard lock(mutex_);
            const auto end = steps_.begin() + long(std::min(steps_.size(), stepsPerTurn));
            batch.assign(std::make_move_iterator(steps_.begin()), std::make_move_iterator(end));
            steps_.erase(steps_.begin(), end);
            more = !steps_.empty();
            scheduled_ = more;
        }
        // The rest on a later turn, behind what came meanwhile.
        if (more)
            main_.post([self = shared_from_this()] { self->runTurn(); });
        for (auto& step : batch)
            step();
    }

    Executor& main_;
    std::mutex mutex_;
    std::deque<Executor::Task> steps_;
    bool scheduled_ = false;
};

DropHandler::DropHandler(Dependencies deps)
    : deps_(std::move(deps))
    , self_(std::make_shared<DropHandler*>(this))
    , handback_(std::make_shared<Handback>(deps_.main))
{
    if (!deps_.now)
        deps_.now = [] { return std::chrono::system_clock::now(); };
    if (deps_.timeZoneID.empty())
        deps_.timeZoneID = SessionPathBuilder::currentTimeZoneID();
    if (!deps_.duration)
        deps_.duration = audioDuration;
}

DropHandler::~DropHandler()
{
    stop_.request_stop();
    *self_ = nullptr;
}

double DropHandler::audioDuration(const Path& source) { return MediaDuration::seconds(source); }

void DropHandler::handle(const std::vector<Path>& files)
{
    if (files.empty())
        return;
    deps_.main.post([self = self_, files] {
        if (!*self)
            return;
        // Files handed over together share the one copy of the settings.
        const OstrelSettings settings = (*self)->deps_.settings.load();
        for (const Path& file : files)
            (*self)->handleOne(file, settings);
    });
}

void DropHandler::handleOne(const Path& file, const OstrelSettings& settings)
{
    auto import = std::make_shared<Import>();
    import->file = file;
    import->settings = settings;
    deps_.worker.post([self = self_, import, stop = stop_.get_token(), handback = handback_, index = deps_.index,
                       settled = deps_.settled] {
        if (stop.stop_requested())
            return;
        // Missing (or gone before its turn): no folder and no alert, but the
        // log says which file and why.
        std::error_code error;
        if (!fs::exists(fs::status(import->file, error))) {
            ostrelLog("library: not importing " + import->file.string() + ": "
                      + (error ? error.message() : std::string("no such file")));
            settleFile(settled, import->file);
            return;
        }
        struct stat st {};
        import->source = FileIO::openRegularFile(import->file, &st);
        if (import->source.get() >= 0) {
            // The size checked now bounds the hash and the copy alike, so a
            // file that grows (or never ends) is read no further.
            import->sizeBytes = std::int64_t(st.st_size);
            import->sha256 = Sha256::ofDescriptor(import->source.get(), stop, std::uint64_t(st.st_size)).value_or("");
        } else {
            import->openError = errno;
            // Unreadable: imported without a hash, the copy then fails. Not
            // a regular file (or gone): nothing to import.
            if (import->openError == EINVAL || ::stat(import->file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                ostrelLog("library: not importing " + import->file.string() + ": not a regular file");
                settleFile(settled, import->file);
                return;
            }
            import->sizeBytes = std::int64_t(st.st_size);
        }
        if (stop.stop_requested())
            return;
        // Two empty files are not the same recording: an empty one is
        // imported as itself, and the service then says it is empty.
        if (!import->sha256.empty() && import->sizeBytes > 0)
            import->existing = index->lookup(import->sha256);
        // In the library already: whatever the user then answers, nothing of
        // it is lost.
        if (!import->existing.empty())
            settleFile(settled, import->file);
        handback->post([self, import] {
            if (*self)
                (*self)->afterHash(import);
        });
    });
}

void DropHandler::afterHash(std::shared_ptr<Import> import)
{
    if (!import->existing.empty()) {
        ostrelLog("library: " + import->file.string() + " has the same audio as "
                  + import->existing.front().folder.string() + "; asking what to do");
        const DuplicateChoice choice = deps_.presentDuplicateAlert
                                           ? deps_.presentDuplicateAlert(import->file.filename().string())
                                           : DuplicateChoice::cancel;
        if (choice == DuplicateChoice::openExisting) {
            deps_.viewer.reveal(import->existing.front().folder);
            return;
        }
        if (choice == DuplicateChoice::cancel)
            return;
    }

    // Name, start report and mkdir in one turn: a name another creator takes
    // meanwhile makes mkdir fail, so two imports never share a folder.
    const Path root = deps_.libraryRoot();
    std::error_code ignored;
    fs::create_directories(root, ignored);
    const std::string base = SessionPathBuilder::folderName(deps_.now(), SessionKinds::rawValue(SessionKind::dropped),
                                                            import->file.stem().string(), deps_.timeZoneID);
    const std::string name = SessionPathBuilder::uniqueFolderName(base, [&root](const std::string& candidate) {
        std::error_code statError;
        return fs::exists(fs::symlink_status(root / candidate, statError));
    });
    import->folder = root / name;
    import->job = deps_.callbacks.onStarted ? deps_.callbacks.onStarted(import->folder)
                                            : TranscriptionJob{.folder = import->folder};
    if (::mkdir(import->folder.c_str(), 0700) != 0) {
        const int error = errno;
        settle(import->file);
        finish(*import, std::make_exception_ptr(std::system_error(error, std::generic_category(),
                                                                   "mkdir " + import->folder.string())));
        return;
    }
    // In the same turn as mkdir: a run killed from here on leaves a folder
    // the next start knows for an import's.
    try {
        import->note = ImportNote::write(import->folder, import->file);
    } catch (...) {
        removeUnfinished(import->folder, std::nullopt, import->note);
        settle(import->file);
        finish(*import, std::current_exception());
        return;
    }
    createSession(std::move(import));
}

void DropHandler::createSession(std::shared_ptr<Import> import)
{
    deps_.worker.post([self = self_, import, stop = stop_.get_token(), handback = handback_, index = deps_.index,
                       now = deps_.now, duration = deps_.duration, settled = deps_.settled] {
        Result failure;
        double seconds = 0;
        std::string source = import->file.string();
        std::optional<Path> copied;
        bool written = false;
        try {
            const bool copy = import->settings.copyDroppedToLibrary;
            if (copy) {
                if (import->source.get() < 0)
                    throw std::system_error(import->openError, std::generic_category(),
                                            "cannot open " + import->file.string());
                const Path destination = import->folder / ("source." + extensionOf(import->file));
                if (copyPrivately(import->source.get(), std::uint64_t(import->sizeBytes), destination, stop))
                    copied = destination;
                source = destination.string();
            }
            import->source = UniqueFd();
            if (stop.stop_requested()) {
                // The handler is gone (a quit): no one takes the end, and a
                // session that never got its meta.json is no session.
                removeUnfinished(import->folder, copied, import->note);
                return;
            }
            SessionMeta meta;
            meta.schemaVersion = 1;
            meta.id = import->folder.filename().string();
            meta.kind = SessionKind::dropped;
            meta.createdAt = now();
            meta.durationSeconds = 0;
            meta.language = import->settings.language;
            meta.source.originalFilename = import->file.filename().string();
            meta.source.externalSource = !copy;
            if (!copy)
                meta.source.externalPath = import->file.string();
            meta.source.sha256 = import->sha256;
            meta.source.sizeBytes = import->sizeBytes;
            meta.audio = {.format = lowered(extensionOf(import->file)),
                          .channels = 1,
                          .channelLayout = "mono",
                          .sampleRate = 16000,
                          .bitrateKbps = 0};
            meta.transcript.status = SessionMeta::Transcript::Status::pending;
            meta.viewed = false;
            SessionMetaFile::write(import->folder, meta);
            written = true;
            // Kept while the file is not settled: the next start settles it.
            if (settleFile(settled, import->file))
                import->note.remove();
            index->add(SessionRef{import->folder, import->sha256, meta.createdAt, SessionKind::dropped});
            seconds = duration(source);
        } catch (...) {
            failure = std::current_exception();
            if (!written) {
                removeUnfinished(import->folder, copied, import->note);
                settleFile(settled, import->file);
            }
        }
        handback->post([self, import, failure, seconds, source] {
            if (!*self)
                return;
            if (failure) {
                (*self)->finish(*import, failure);
                return;
            }
            if (const auto& created = (*self)->deps_.callbacks.onCreated)
                created(import->job, source, seconds, import->settings);
        });
    });
}

void DropHandler::settle(const Path& file) const
{
    // Off the main thread: the owner may write a file for it.
    if (deps_.settled)
        deps_.worker.post([settled = deps_.settled, file] { settleFile(settled, file); });
}

void DropHandler::finish(const Import& import, Result result)
{
    if (deps_.callbacks.onFinished)
        deps_.callbacks.onFinished(import.job, result);
}

DropHandler::Callbacks DropHandler::reportingTo(TranscriptionFlow& flow)
{
    return {
        .onStarted = [&flow](const Path& folder) { return flow.enterTranscription(folder); },
        .onCreated = [&flow](const TranscriptionJob& job, const std::string& source, double duration,
                             const OstrelSettings& settings) { flow.transcribeImport(job, source, duration, settings); },
        .onFinished = [&flow](const TranscriptionJob& job, Result result) { flow.transcriptionFinished(job, result); },
    };
}

} // namespace ostrel
