/*
 * Keeps the transcript as an Observable<SharedTranscript> beside the open edit, which is held as
 * styled runs with their selection. commitEditing turns the runs into markdown, passes it through
 * storedText and writes it through mutateDocument. That call marks the document dirty and
 * registers an undo closure; when run, the closure restores its snapshot and registers the
 * document it replaced. Loading checks the file's type, size and UTF-8. A load error blocks
 * save(). Deferred closures hold alive_ weakly, so they do nothing once the model is gone.
 */
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"

#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Text/UTF8.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ostrel {
namespace fs = std::filesystem;
namespace {

// Far beyond any transcript; a larger file is not one.
constexpr std::uint64_t maxTranscriptBytes = 64ull << 20;

struct TranscriptRead {
    std::optional<std::string> text; // set when the file was read
    bool missing = false;
    std::string problem; // why an existing file was not read
};

TranscriptRead readTranscript(const fs::path& file)
{
    struct stat st {};
    // Only ENOENT counts as a missing file. Any other open failure carries its strerror text,
    // which the constructor turns into loadError.
    const UniqueFd fd = FileIO::openForReading(file, st);
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return {.text = std::nullopt, .missing = true, .problem = {}};
        return {.text = std::nullopt, .missing = false, .problem = std::strerror(errno)};
    }
    const auto refused = [](std::string why) { return TranscriptRead{std::nullopt, false, std::move(why)}; };
    if (!S_ISREG(st.st_mode))
        return refused("not a regular file");
    // Checked before reading, and readOpened gets the same bound, so a file that grows past it
    // after the check also fails. 64 << 20 shifted back gives "larger than 64 MiB".
    if (std::uint64_t(st.st_size) > maxTranscriptBytes)
        return refused("larger than " + std::to_string(maxTranscriptBytes >> 20) + " MiB");
    auto text = FileIO::readOpened(fd.get(), st, maxTranscriptBytes);
    if (!text)
        return refused("a read error, or it grew past the bound");
    if (!UTF8::isValid(*text))
        return refused("not UTF-8 text");
    return {.text = std::move(text), .missing = false, .problem = {}};
}

// The permission bits of an existing regular file, else 0600.
unsigned modeFor(const fs::path& target)
{
    struct stat st{};
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return 0600;
}

// Writes and answers the error text naming the file, or nothing.
std::optional<std::string> writeFile(const fs::path& target, std::string_view text)
{
    try {
        // The mode is read before writing, so an overwritten file keeps its mode and a new one
        // gets 0600. Every exception becomes a message that names the target.
        FileIO::writeAtomically(target, text, modeFor(target));
        return std::nullopt;
    } catch (const std::system_error& e) {
        return target.string() + ": " + e.code().message();
    } catch (const std::exception& e) {
        return target.string() + ": " + e.what();
    }
}

// Byte length of a line end at `i` other than LF (CR LF, CR, VT, FF, NEL,
// U+2028, U+2029), or 0.
std::size_t foreignLineEnd(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\r')
        return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    if (b == 0x0B || b == 0x0C)
        return 1;
    if (s.substr(i, 2) == "\xC2\x85")
        return 2;
    if (s.substr(i, 3) == "\xE2\x80\xA8" || s.substr(i, 3) == "\xE2\x80\xA9")
        return 3;
    return 0;
}

// Whether the line, written as a replica's first line (with the time code in
// front) or as a continuation line, would read back as something else.
bool readsAsSpeaker(std::string_view firstLine)
{
    // The probe puts a time code in front, as the first line of a stored replica has. A speaker in
    // the parse result means the text's start would be read as a speaker label.
    const auto probe = TranscriptDocument::parse("[00:00:00] " + std::string(firstLine));
    return probe.replicas.size() == 1 && probe.replicas[0].speaker.has_value();
}

bool readsAsReplicaLine(std::string_view line)
{
    // A continuation line that parses into any replica would start a new replica on reload.
    return !TranscriptDocument::parse(line).replicas.empty();
}

} // namespace

TranscriptEditorModel::TranscriptEditorModel(fs::path sessionFolder, fs::path transcriptFile,
                                             std::optional<fs::path> audioFile, const PlayerFactory& makePlayer,
                                             Executor& main)
    : sessionFolder_(std::move(sessionFolder)), transcriptFile_(std::move(transcriptFile)), main_(main)
{
    // A missing file and a refused one both open as an empty document. Only the refused one sets
    // loadError, which then blocks save().
    auto read = readTranscript(transcriptFile_);
    document_.set(SharedTranscript(TranscriptDocument::parse(read.text.value_or(""))));
    if (!read.text && !read.missing)
        loadError_.set(std::move(read.problem));
    if (audioFile && makePlayer)
        player_ = makePlayer(*audioFile);
}

TranscriptEditorModel::~TranscriptEditorModel() = default;

std::string TranscriptEditorModel::title() const
{
    const auto& header = document_.get().headerLines();
    // An empty header, or an empty first line, falls back to the session folder's name. Otherwise
    // a leading "# " is stripped: "# Interview" gives "Interview".
    if (header.empty() || header[0].empty())
        return sessionFolder_.filename().string();
    const std::string& first = header[0];
    return first.rfind("# ", 0) == 0 ? first.substr(2) : first;
}

std::string TranscriptEditorModel::subtitle() const
{
    const auto& header = document_.get().headerLines();
    return header.size() >= 2 ? header[1] : std::string();
}

std::string TranscriptEditorModel::suggestedFileName() const
{
    std::string name = title();
    // "Call 10:30/notes" becomes "Call 10.30-notes.md".
    for (char& c : name)
        if (c == '/')
            c = '-';
    for (char& c : name)
        if (c == ':')
            c = '.';
    return name.empty() ? "transcript.md" : name + ".md";
}

std::optional<TranscriptEditorModel::ReplicaID> TranscriptEditorModel::currentReplicaID() const
{
    if (!player_)
        return std::nullopt;
    const double t = player_->currentTime().get();
    const auto& doc = document_.get();
    // Scans backwards for the last replica in document order that starts at or before the player's
    // time. With starts 0, 5 and 12 and a time of 7, that is the second replica; a time before 0
    // gives none.
    for (std::size_t k = doc.replicaCount(); k-- > 0;)
        if (doc.replica(k).startSeconds() <= t)
            return doc.replica(k).id;
    return std::nullopt;
}

std::optional<TranscriptEditorModel::ReplicaID> TranscriptEditorModel::adjacentReplicaID(int step) const
{
    const auto& doc = document_.get();
    if (const auto editing = editingReplicaID_.get())
        if (const auto index = doc.indexOf(*editing)) {
            const auto target = static_cast<std::int64_t>(*index) + step;
            if (target < 0 || target >= static_cast<std::int64_t>(doc.replicaCount()))
                return std::nullopt;
            return doc.replica(static_cast<std::size_t>(target)).id;
        }
    // Without an open edit, or when its id is gone, step 1 or more picks the first replica and any
    // other step picks the last.
    if (doc.replicaCount() == 0)
        return std::nullopt;
    return step >= 1 ? doc.replica(0).id : doc.replica(doc.replicaCount() - 1).id;
}

std::string TranscriptEditorModel::storedText(std::string text, bool hasSpeaker)
{
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Line ends are unified first, so the guard below sees every line the parser would see.
        if (const std::size_t n = foreignLineEnd(text, i)) {
            lf += '\n';
            i += n;
        } else {
            lf += text[i++];
        }
    }
    std::string out;
    out.reserve(lf.size());
    for (std::size_t from = 0;;) {
        const std::size_t end = lf.find('\n', from);
        const std::string_view line = std::string_view(lf).substr(from, end == std::string::npos ? std::string::npos : end - from);
        // The first line is guarded only when the replica has no speaker of its own; each later
        // line is guarded when it would parse as a replica. The leading space breaks that reading.
        const bool guard = from == 0 ? !hasSpeaker && readsAsSpeaker(line) : readsAsReplicaLine(line);
        if (guard)
            out += ' ';
        out += line;
        if (end == std::string::npos)
            break;
        out += '\n';
        from = end + 1;
    }
    return out;
}

std::string TranscriptEditorModel::editedMarkdown() const
{
    const auto& doc = document_.get();
    // Dereferences the id unchecked, so callers must have an edit open; both callers check this
    // first.
    const auto index = doc.indexOf(*editingReplicaID_.get());
    const bool hasSpeaker = index && doc.replica(*index).speaker.has_value();
    return storedText(InlineMarkdown::markdown(editingText_.get()), hasSpeaker);
}

std::string TranscriptEditorModel::exportText() const
{
    const auto& doc = document_.get();
    if (const auto editing = editingReplicaID_.get())
        if (const auto index = doc.indexOf(*editing)) {
            // The copy shares every chunk and setText clones only one, so document_ itself is left
            // unchanged.
            SharedTranscript copy = doc;
            copy.setText(*index, editedMarkdown());
            return copy.serialized();
        }
    return doc.serialized();
}

bool TranscriptEditorModel::beginEditing(ReplicaID id)
{
    // Reopening the replica already being edited keeps its draft and selection.
    if (editingReplicaID_.get() == id)
        return true;
    if (!document_.get().indexOf(id))
        return false;
    allSelected_.set(false);
    commitEditing();
    // The commit may have replaced the document; read the replica afterwards.
    const auto& replica = document_.get().replica(*document_.get().indexOf(id));
    // Seeks only while paused, so opening a row during playback does not move the playhead.
    if (player_ && !player_->isPlaying().get())
        player_->seek(replica.startSeconds());
    editingText_.set(InlineMarkdown::attributedString(replica.text));
    editingSelection_.set(TextSelection{});
    editingReplicaID_.set(id);
    return true;
}

void TranscriptEditorModel::commitEditing()
{
    const auto editing = editingReplicaID_.get();
    if (!editing)
        return;
    const auto index = document_.get().indexOf(*editing);
    if (!index)
        return;
    const std::string md = editedMarkdown();
    // Cleared before the document changes, so anything reacting to that change finds no edit open.
    // An unchanged text registers no undo and leaves the dirty flag alone.
    editingReplicaID_.set(std::nullopt);
    if (md != document_.get().replica(*index).text)
        mutateDocument([&](SharedTranscript& doc) { doc.setText(*index, md); });
    editingText_.set({});
    editingSelection_.set({});
}

void TranscriptEditorModel::discardEdit()
{
    editingReplicaID_.set(std::nullopt);
    editingText_.set({});
    editingSelection_.set({});
}

void TranscriptEditorModel::toggleBoldInSelection()
{
    if (!editingReplicaID_.get() || !editingSelection_.get().coversText())
        return;
    // A selection that is entirely bold is unbolded; any plain part makes the whole selection
    // bold.
    const bool bold = !StyledTextOps::isEntirelyBold(editingText_.get(), editingSelection_.get());
    editingText_.set(StyledTextOps::withBold(editingText_.get(), editingSelection_.get(), bold));
}

bool TranscriptEditorModel::clearReplica(ReplicaID id)
{
    const auto index = document_.get().indexOf(id);
    if (!index)
        return false;
    if (editingReplicaID_.get() == id)
        discardEdit();
    // Sets the document directly rather than through mutateDocument, so clearing registers no undo
    // action.
    if (!document_.get().replica(*index).text.empty()) {
        SharedTranscript doc = document_.get();
        doc.setText(*index, {});
        document_.set(std::move(doc));
        setDirty(true);
    }
    return true;
}

TranscriptDocument::RenameOutcome TranscriptEditorModel::renameSpeaker(std::string_view from, std::string_view to)
{
    // Works on a copy that is swapped in only on a rename. Other outcomes leave the document and
    // the dirty flag untouched, and no undo is registered.
    SharedTranscript doc = document_.get();
    const auto outcome = doc.renameSpeaker(from, to);
    if (outcome == TranscriptDocument::RenameOutcome::renamed) {
        document_.set(std::move(doc));
        setDirty(true);
    }
    return outcome;
}

bool TranscriptEditorModel::save()
{
    // Commits first so the open edit reaches the file.
    commitEditing();
    if (const auto& why = loadError_.get()) {
        // The document stands for nothing in the file: writing it would wipe the transcript.
        saveErrorMessage_.set(transcriptFile_.string() + ": not saved, the file did not open (" + *why + ")");
        return false;
    }
    // On failure the dirty flag stays set.
    if (const auto error = writeFile(transcriptFile_, document_.get().serialized())) {
        saveErrorMessage_.set(*error);
        return false;
    }
    setDirty(false);
    return true;
}

TranscriptEditorModel::SaveAsRequest TranscriptEditorModel::beginSaveAs()
{
    commitEditing();
    fs::path folder = sessionFolder_.empty() ? transcriptFile_.parent_path() : sessionFolder_;
    std::error_code error;
    // Walks up to the nearest existing directory and stops at the root, where the parent is the
    // path itself. A deleted session folder thus starts the dialog in its parent.
    while (!folder.empty() && !fs::is_directory(folder, error) && folder != folder.parent_path())
        folder = folder.parent_path();
    return {suggestedFileName(), document_.get().serialized(), folder};
}

bool TranscriptEditorModel::writeCopy(const fs::path& target, const std::string& text)
{
    const auto error = writeFile(target, text);
    if (!error)
        return true;
    // Success posts nothing. The message reaches the main executor with a weak token, so it is
    // dropped if the model is destroyed before it runs.
    main_.post([this, token = std::weak_ptr<char>(alive_), message = *error] {
        if (token.lock())
            saveErrorMessage_.set(message);
    });
    return false;
}

bool TranscriptEditorModel::reloadFromDiskIfClean()
{
    // Refuses while there are unsaved changes or an open edit, which a reload would replace. An
    // unreadable or missing file also keeps the current document and loadError.
    if (isDirty_.get() || editingReplicaID_.get())
        return false;
    const auto read = readTranscript(transcriptFile_);
    if (!read.text)
        return false;
    document_.set(SharedTranscript(TranscriptDocument::parse(*read.text)));
    loadError_.set(std::nullopt); // the file reads now: what is shown is what it holds
    return true;
}

void TranscriptEditorModel::setDirty(bool dirty)
{
    // onDirtyChanged fires only when set reports a change, so repeated calls with the same value
    // stay silent.
    if (isDirty_.set(dirty) && onDirtyChanged)
        onDirtyChanged(dirty);
}

void TranscriptEditorModel::mutateDocument(const std::function<void(SharedTranscript&)>& change)
{
    // Both copies share every chunk. When the change leaves the document equal, set reports no
    // change, and nothing is marked or registered.
    SharedTranscript before = document_.get();
    SharedTranscript after = before;
    change(after);
    if (!document_.set(std::move(after)))
        return;
    setDirty(true);
    registerUndo(std::move(before));
}

void TranscriptEditorModel::registerUndo(SharedTranscript snapshot)
{
    const auto manager = undoManager_.lock();
    if (!manager)
        return;
    // When run, the action ends any open edit without committing it, restores the snapshot and
    // registers the document it replaced as the reverse action. It marks the document dirty even
    // when the snapshot matches the saved file.
    manager->registerAction([this, token = std::weak_ptr<char>(alive_), snapshot = std::move(snapshot)] {
        if (!token.lock())
            return;
        SharedTranscript current = document_.get();
        discardEdit();
        document_.set(snapshot);
        setDirty(true);
        registerUndo(std::move(current));
    });
}

} // namespace ostrel
