#include "Support/FakeService.hpp"
#include "Support/FileSizeLimit.hpp"
#include "Support/HeldLibraryScan.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/Menu/MenuFixtures.hpp"
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelApp/Transcription/FlowFixtures.hpp"
#include "OstrelApp/Import/DropHandler.hpp"
#include "OstrelApp/Import/ImportNote.hpp"
#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using test::callId;

class RecordingViewer final : public FileViewer {
public:
    void reveal(const fs::path& path) override { revealed.push_back(path); }
    std::vector<fs::path> revealed;
};

// 5 March 2024, 14:30 UTC.
SessionDate march5()
{
    return std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 14h + 30min;
}

// The files to import, the library they go to and the main executor.
class ImportTest : public ::testing::Test {
protected:
    ImportTest() { fs::create_directories(inbox); }

    fs::path file(const std::string& fileName, const std::string& bytes)
    {
        const fs::path path = inbox / fileName;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Runs the main executor until `done` holds; the worker and the client run on their own threads.
    template <class F>
    void pumpUntil(F done)
    {
        const auto deadline = std::chrono::steady_clock::now() + test::patience();
        while (!done()) {
            main.runUntilIdle();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
            std::this_thread::sleep_for(1ms);
        }
    }

    test::TempEnvironment env;
    fs::path library = env.root() / "library";
    fs::path inbox = env.root() / "inbox";
    ManualExecutor main;
};

class DropHandlerTest : public ImportTest {
protected:
    DropHandlerTest() : indexHandle(std::make_shared<LibraryIndex>(library)), index(*indexHandle), handler(deps(worker))
    {
    }

    // Everything the handler reports, as lines; `steps` runs the worker's part.
    DropHandler::Dependencies deps(Executor& steps)
    {
        return DropHandler::Dependencies{
            .main = main,
            .worker = steps,
            .settings = settings,
            .libraryRoot = [this] { return library; },
            .cachesRoot = env.root() / "caches",
            .index = indexHandle,
            .presentDuplicateAlert =
                [this](const std::string& name) {
                    lines.push_back("alert " + name);
                    return answer;
                },
            .viewer = viewer,
            .callbacks = {.onStarted =
                              [this](const fs::path& f) {
                                  lines.push_back("started " + name(f));
                                  return TranscriptionJob{.folder = f, .id = ++jobs};
                              },
                          .onCreated =
                              [this](const TranscriptionJob& job, const std::string& source, double seconds,
                                     const OstrelSettings& s) {
                                  lines.push_back("created " + name(job.folder));
                                  created.push_back({job, source, seconds, s.language});
                                  ++ended;
                              },
                          .onFinished =
                              [this](const TranscriptionJob& job, DropHandler::Result r) {
                                  lines.push_back("failed " + name(job.folder));
                                  results.push_back(r);
                                  ++ended;
                              }},
            .now = [this] { return now; },
            .timeZoneID = "UTC",
            .duration = [this](const fs::path&) { return duration; },
            .settled =
                [this](const fs::path& f) {
                    const std::lock_guard lock(settledLock);
                    settledFiles.push_back(f);
                    return settledAnswer;
                },
        };
    }
    std::vector<fs::path> settledSoFar()
    {
        const std::lock_guard lock(settledLock);
        return settledFiles;
    }

    static std::string name(const fs::path& folder) { return folder.filename().string(); }
    // Lets every posted step run (the worker's too) and the main executor settle.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            main.runUntilIdle();
            worker.sync([] {});
        }
        main.runUntilIdle();
    }
    // With the worker's steps run by the test: the existence check, the
    // check and hash, then the name, start and mkdir; the copy is next.
    void runToTheFolder(ManualExecutor& steps)
    {
        main.runUntilIdle();
        steps.runUntilIdle();
        main.runUntilIdle();
    }
    // One import by a handler whose worker's steps (`steps`) the test runs,
    // with `change` done to the file between the hash and the copy; the
    // folder it made.
    template <class Change>
    fs::path importChangedAfterTheHash(DropHandler& stepped, ManualExecutor& steps, const fs::path& path,
                                       Change change)
    {
        stepped.handle({path});
        main.runUntilIdle();  // the existence check
        steps.runUntilIdle(); // the check and the hash
        change();
        main.runUntilIdle();  // started, the folder made
        steps.runUntilIdle(); // the copy and meta.json
        main.runUntilIdle();
        return library / lastFolder();
    }
    // One import run to its end: its session handed over, or its failure.
    fs::path importOne(const fs::path& path)
    {
        const int before = ended;
        handler.handle({path});
        pumpUntil([&] { return ended > before; });
        return library / lastFolder();
    }
    std::string lastFolder() const
    {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind("started ", 0) == 0)
                return it->substr(8);
        return {};
    }
    std::vector<std::string> folders() const
    {
        std::vector<std::string> out;
        std::error_code ignored;
        if (fs::exists(library))
            for (const auto& entry : fs::directory_iterator(library, ignored))
                out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    SerialQueue worker{"test.import"};
    std::shared_ptr<LibraryIndex> indexHandle;
    LibraryIndex& index;
    InMemorySettingsStore settings;
    RecordingViewer viewer;
    DropHandler::DuplicateChoice answer = DropHandler::DuplicateChoice::cancel;
    SessionDate now = march5();
    double duration = 60;
    std::vector<std::string> lines;
    // What each session handed to the flow came with.
    struct Created {
        TranscriptionJob job;
        std::string source;
        double duration = 0;
        std::string language;
    };
    std::vector<Created> created;
    std::vector<DropHandler::Result> results;
    // Imports ended either way: handed over or failed.
    int ended = 0;
    std::uint64_t jobs = 0;
    // The files that needed nothing more, as the worker reported them.
    std::mutex settledLock;
    std::vector<fs::path> settledFiles;
    // What settling answers: false, it could not be recorded.
    bool settledAnswer = true;
    DropHandler handler;
};

// A file is settled once it needs nothing more from the import, whichever
// way that came: its session written, found in the library already (before
// the user answers), missing, not a regular file, or a step that failed.
TEST_F(DropHandlerTest, EachFileIsSettledOnceItNeedsNothingMore)
{
    const fs::path session = file("call.wav", "same audio");
    importOne(session);
    EXPECT_EQ(settledSoFar(), std::vector<fs::path>{session});

    const fs::path duplicate = file("again.wav", "same audio");
    const fs::path missing = inbox / "never-there.wav";
    const fs::path folder = inbox / "folder.wav";
    fs::create_directories(folder);
    answer = DropHandler::DuplicateChoice::cancel;
    handler.handle({duplicate, missing, folder});
    pumpUntil([&] { return settledSoFar().size() == 4; });
    settle();
    const auto settled = settledSoFar();
    EXPECT_EQ(std::set<fs::path>(settled.begin() + 1, settled.end()), (std::set<fs::path>{duplicate, missing, folder}));

    // The library root is a file: the folder cannot be made.
    fs::remove_all(library);
    std::ofstream(library) << "not a folder";
    const fs::path failed = file("c.wav", "c");
    handler.handle({failed});
    pumpUntil([&] { return settledSoFar().size() == 5; });
    settle();
    EXPECT_EQ(settledSoFar().back(), failed);
    EXPECT_EQ(settledSoFar().size(), 5u) << "each once";
}

TEST_F(DropHandlerTest, ThreeFilesGiveThreeSessionsEachStartedThenHandedOverWithItsOwnJob)
{
    const std::vector<fs::path> files{file("a.mp3", "aaa"), file("b.wav", "bbbb"), file("c.m4a", "ccccc")};
    handler.handle(files);
    EXPECT_TRUE(lines.empty()); // nothing runs before its turn
    pumpUntil([&] { return ended == 3; });
    const std::vector<std::string> names{"05.03.2024-14.30-dropped-a", "05.03.2024-14.30-dropped-b",
                                         "05.03.2024-14.30-dropped-c"};
    EXPECT_EQ(folders(), names);
    ASSERT_EQ(created.size(), 3u);
    std::set<std::uint64_t> ids;
    for (const Created& c : created) {
        const std::string folder = name(c.job.folder);
        EXPECT_EQ(fs::path(c.source).parent_path(), c.job.folder); // the copy in its own folder
        EXPECT_EQ(c.duration, 60);
        EXPECT_EQ(c.language, "ru");
        const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
        EXPECT_LT(at("started " + folder), at("created " + folder)) << folder;
        ids.insert(c.job.id);
    }
    EXPECT_EQ(ids.size(), 3u); // the job each start gave goes with its own session
}

TEST_F(DropHandlerTest, CopiedSessionHoldsThePrivateCopyAndTheFullMeta)
{
    const fs::path source = file("Interview.MP3", "mp3 bytes");
    now = march5();
    const fs::path folder = importOne(source);
    EXPECT_EQ(folder.filename(), "05.03.2024-14.30-dropped-Interview");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const fs::path copy = folder / "source.MP3"; // the extension as written
    ASSERT_TRUE(fs::exists(copy));
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder / "meta.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const SessionMeta meta = SessionMetaFile::read(folder);
    EXPECT_EQ(meta.schemaVersion, 1);
    EXPECT_EQ(meta.id, folder.filename().string());
    EXPECT_EQ(meta.kind, SessionKind::dropped);
    EXPECT_EQ(meta.createdAt, march5());
    EXPECT_FALSE(meta.endedAt);
    EXPECT_EQ(meta.durationSeconds, 0);
    EXPECT_EQ(meta.language, "ru");
    EXPECT_FALSE(meta.source.appId);
    EXPECT_EQ(meta.source.originalFilename, "Interview.MP3");
    EXPECT_FALSE(meta.source.externalSource);
    EXPECT_FALSE(meta.source.externalPath);
    EXPECT_EQ(meta.source.sha256.size(), 64u);
    EXPECT_EQ(meta.source.sizeBytes, 9);
    EXPECT_EQ(meta.audio.format, "mp3");
    EXPECT_EQ(meta.audio.channels, 1);
    EXPECT_EQ(meta.audio.channelLayout, "mono");
    EXPECT_EQ(meta.audio.sampleRate, 16000);
    EXPECT_EQ(meta.audio.bitrateKbps, 0);
    EXPECT_EQ(meta.transcript.status, SessionMeta::Transcript::Status::pending);
    EXPECT_FALSE(meta.transcript.sttEngine);
    EXPECT_FALSE(meta.viewed);
    // Indexed under the same hash.
    const auto found = index.lookup(meta.source.sha256);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].folder, folder);
    EXPECT_EQ(found[0].kind, SessionKind::dropped);
}

TEST_F(DropHandlerTest, WithoutCopyingOnlyMetaRecordsTheOutsidePath)
{
    OstrelSettings s = settings.load();
    s.copyDroppedToLibrary = false;
    settings.save(s);
    const fs::path source = file("memo.ogg", "ogg");
    const fs::path folder = importOne(source);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].source, source.string()); // the service reads the file where it is
    std::vector<std::string> inside;
    for (const auto& entry : fs::directory_iterator(folder))
        inside.push_back(entry.path().filename().string());
    EXPECT_EQ(inside, std::vector<std::string>{"meta.json"});
    const SessionMeta meta = SessionMetaFile::read(folder);
    EXPECT_TRUE(meta.source.externalSource);
    EXPECT_EQ(meta.source.externalPath, source.string());
}

struct DuplicateCase {
    DropHandler::DuplicateChoice answer;
    bool revealed;
    bool created;
};

TEST_F(DropHandlerTest, DuplicateAnswers)
{
    const fs::path first = importOne(file("call.wav", "same audio"));
    for (const DuplicateCase& c : std::vector<DuplicateCase>{{DropHandler::DuplicateChoice::openExisting, true, false},
                                                             {DropHandler::DuplicateChoice::cancel, false, false},
                                                             {DropHandler::DuplicateChoice::addAsNew, false, true}}) {
        SCOPED_TRACE(int(c.answer));
        answer = c.answer;
        lines.clear();
        viewer.revealed.clear();
        const auto before = folders().size();
        handler.handle({file("again.wav", "same audio")});
        pumpUntil([&] { return !lines.empty(); });
        EXPECT_EQ(lines.front(), "alert again.wav");
        if (c.created) {
            pumpUntil([&] { return lines.size() == 3; });
            EXPECT_EQ(lines.back(), "created " + lastFolder());
        } else {
            settle();
            EXPECT_EQ(lines.size(), 1u); // no start, no end
        }
        EXPECT_EQ(folders().size(), before + (c.created ? 1 : 0));
        EXPECT_EQ(viewer.revealed, c.revealed ? std::vector<fs::path>{first} : std::vector<fs::path>{});
    }
}

// Two empty files are not the same recording: the second is no duplicate of
// the first; it is imported as itself (the service then says it is empty).
TEST_F(DropHandlerTest, AnEmptyFileIsNoDuplicateOfAnotherEmptyFile)
{
    const fs::path first = importOne(file("silence.mp3", ""));
    ASSERT_FALSE(SessionMetaFile::read(first).source.sha256.empty()) << "an empty file has a hash all the same";
    lines.clear();
    const fs::path second = importOne(file("nothing.mp3", ""));
    EXPECT_EQ(lines.front().rfind("started ", 0), 0u) << lines.front();
    EXPECT_NE(second, first);
    EXPECT_EQ(folders().size(), 2u);
}

TEST_F(DropHandlerTest, APrunedIndexEntryIsNoLongerADuplicate)
{
    const fs::path first = importOne(file("call.wav", "same audio"));
    std::ofstream(first / "meta.json", std::ios::trunc) << "{ broken";
    lines.clear();
    importOne(file("call.wav", "same audio"));
    EXPECT_EQ(lines.front().rfind("started ", 0), 0u) << lines.front();
    EXPECT_TRUE(viewer.revealed.empty());
}

TEST_F(DropHandlerTest, FolderNamesAreUniqueAndLongNamesGetNoSuffix)
{
    const fs::path a = importOne(file("note.wav", "1"));
    now = march5() + 20s; // the same minute
    fs::create_directories(inbox / "other");
    const fs::path b = importOne([&] {
        std::ofstream(inbox / "other" / "note.wav") << "2";
        return inbox / "other" / "note.wav";
    }());
    const fs::path c = importOne(file("a-very-long-name-of-thirty-one-c.wav", "3"));
    const fs::path d = importOne(file("exactly-thirty-characters-long.wav", "4"));
    EXPECT_EQ(a.filename(), "05.03.2024-14.30-dropped-note");
    EXPECT_EQ(b.filename(), "05.03.2024-14.30-dropped-note-2");
    EXPECT_EQ(c.filename(), "05.03.2024-14.30-dropped");
    EXPECT_EQ(d.filename(), "05.03.2024-14.30-dropped-exactly-thirty-characters-long");
}

TEST_F(DropHandlerTest, AFileGoneBeforeItsTurnGivesNoFolderAndNoReport)
{
    const fs::path gone = file("gone.wav", "x");
    handler.handle({gone, inbox / "never-there.wav"});
    fs::remove(gone);
    settle();
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(folders().empty());
}

// The duration goes with the session to the flow, 0 when the file's length
// is unknown; the settings are the copy loaded when the import began.
TEST_F(DropHandlerTest, TheSessionGoesToTheFlowWithItsDurationAndTheImportsSettings)
{
    ManualExecutor steps;
    DropHandler stepped(deps(steps));
    duration = 0;
    stepped.handle({file("a.wav", "a")});
    main.runUntilIdle(); // the existence check: the settings are loaded here
    OstrelSettings later = settings.load();
    later.language = "en";
    settings.save(later);
    steps.runUntilIdle();
    main.runUntilIdle(); // started, the folder made
    steps.runUntilIdle();
    main.runUntilIdle();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].duration, 0);
    EXPECT_EQ(created[0].language, "ru");
    EXPECT_EQ(SessionMetaFile::read(created[0].job.folder).language, "ru");
}

// Each failure after the start gives exactly one end, and the index is left alone.
TEST_F(DropHandlerTest, CopyWriteAndFolderFailuresGiveOneEndEach)
{
    // The copy cannot be made where a folder of its name stands: a handler
    // whose worker steps the test runs puts the folder there first.
    ManualExecutor steps;
    DropHandler stepped(deps(steps));
    stepped.handle({file("a.wav", "a")});
    main.runUntilIdle();  // the existence check
    steps.runUntilIdle(); // the hash
    main.runUntilIdle();  // started a, the folder made
    ASSERT_EQ(lines.size(), 1u);
    const fs::path copyFailed = library / lastFolder();
    fs::create_directories(copyFailed / "source.wav" / "x");
    steps.runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(results.size(), 1u);
    // What the import made goes; what was put there besides stays, and so
    // does the folder that holds it.
    EXPECT_TRUE(fs::is_directory(copyFailed / "source.wav" / "x"));
    EXPECT_FALSE(fs::exists(copyFailed / "meta.json"));

    // meta.json cannot be written where a folder of that name stands.
    OstrelSettings s = settings.load();
    s.copyDroppedToLibrary = false;
    settings.save(s);
    stepped.handle({file("b.wav", "b")});
    main.runUntilIdle();  // the existence check
    steps.runUntilIdle(); // the hash
    main.runUntilIdle();  // started b, the folder made
    ASSERT_EQ(lines.size(), 3u);
    fs::create_directories(library / lastFolder() / "meta.json" / "x");
    steps.runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(results.size(), 2u);
    EXPECT_TRUE(fs::is_directory(library / lastFolder() / "meta.json"));

    // The library root is a file: mkdir fails.
    fs::remove_all(library);
    std::ofstream(library) << "not a folder";
    handler.handle({file("c.wav", "c")});
    pumpUntil([&] { return results.size() == 3; });
    settle();
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].rfind("started ", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i + 1], "failed " + lines[i].substr(8));
    }
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(settledSoFar(), (std::vector<fs::path>{inbox / "a.wav", inbox / "b.wav", inbox / "c.wav"}))
        << "a failed import needs nothing more";
}

// Files opened from outside may name anything: only regular files are read,
// and what is refused leaves the worker free for the next import.
TEST_F(DropHandlerTest, OnlyRegularFilesAreImported)
{
    ::mkfifo((inbox / "pipe.wav").c_str(), 0600);
    fs::create_symlink("/dev/zero", inbox / "zero.mp3");
    fs::create_directories(inbox / "folder.wav");
    // Files of the kernel's report a size that says nothing of what they
    // serve: pagemap reports 0 bytes and serves hundreds of GB.
    fs::create_symlink("/proc/self/pagemap", inbox / "pagemap.mp3");
    std::vector<fs::path> refused{"/dev/zero", "/dev/urandom", inbox / "pipe.wav", inbox / "zero.mp3",
                                  inbox / "folder.wav", inbox / "pagemap.mp3", "/proc/self/status"};
    if (fs::exists("/sys/kernel/uevent_seqnum"))
        refused.push_back("/sys/kernel/uevent_seqnum");
    test::LogCapture log;
    std::vector<fs::path> files = refused;
    files.push_back(file("a.wav", "a"));
    handler.handle(files);
    pumpUntil([&] { return ended == 1; });
    settle();
    EXPECT_EQ(folders(), std::vector<std::string>{"05.03.2024-14.30-dropped-a"});
    EXPECT_EQ(lines, (std::vector<std::string>{"started " + lastFolder(), "created " + lastFolder()}));
    for (const fs::path& path : refused)
        EXPECT_TRUE(log.contains("library: not importing " + path.string() + ": not a regular file")) << path;
}

// The copy reads the descriptor the hash read: a FIFO put at the path after
// the check is never opened, and the copy holds the bytes that were hashed.
TEST_F(DropHandlerTest, TheFileCheckedIsTheFileCopied)
{
    ManualExecutor steps;
    DropHandler stepped(deps(steps));
    const fs::path path = file("swap.wav", "the real audio");
    const fs::path folder = importChangedAfterTheHash(stepped, steps, path, [&] {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    });
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[1], "created " + folder.filename().string());
    EXPECT_EQ(test::readFile(folder / "source.wav"), "the real audio");
    EXPECT_EQ(SessionMetaFile::read(folder).source.sizeBytes, 14);
}

// A quit destroys the handler: a hash in progress stops at its next chunk,
// a copy still queued copies nothing, and no end is reported.
TEST_F(DropHandlerTest, DestroyingTheHandlerCancelsTheWorkInProgress)
{
    // Sparse: a terabyte of holes, far longer to hash than any deadline here.
    const fs::path huge = inbox / "huge.wav";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
        ::close(fd);
    }
    // Until a descriptor of this process names `path` (the worker opened it).
    const auto opened = [](const fs::path& path) {
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(entry.path(), error) == path)
                return true;
        }
        return false;
    };
    const auto endsSoon = [](std::future<void>& done) { return done.wait_for(test::patience()) == std::future_status::ready; };

    auto hashing = std::make_unique<DropHandler>(deps(worker));
    hashing->handle({huge});
    pumpUntil([&] { return opened(huge); });
    hashing.reset();
    auto hashed = std::async(std::launch::async, [&] { worker.sync([] {}); });
    EXPECT_TRUE(endsSoon(hashed));

    ManualExecutor steps;
    auto copying = std::make_unique<DropHandler>(deps(steps));
    copying->handle({file("b.wav", "b")});
    main.runUntilIdle();
    steps.runUntilIdle(); // the hash
    main.runUntilIdle();  // started, the folder made, the copy queued
    const fs::path copy = library / lastFolder() / "source.wav";
    copying.reset();
    steps.runUntilIdle();
    settle();
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(copy.parent_path() / "meta.json"));
    EXPECT_EQ(ended, 0);
}

// A file that grows after it was checked (one still being written) is read
// only as far as it was then: the copy holds the bytes that were hashed.
TEST_F(DropHandlerTest, AFileThatGrowsIsReadOnlyAsFarAsItWasChecked)
{
    ManualExecutor steps;
    DropHandler stepped(deps(steps));
    const fs::path path = file("growing.wav", "first part");
    const fs::path folder = importChangedAfterTheHash(
        stepped, steps, path, [&] { std::ofstream(path, std::ios::app) << " and what came later"; });
    EXPECT_EQ(test::readFile(folder / "source.wav"), "first part");
    const SessionMeta meta = SessionMetaFile::read(folder);
    EXPECT_EQ(meta.source.sizeBytes, 10);
    EXPECT_EQ(meta.source.sha256, Sha256::ofFile(folder / "source.wav"));
}

// Every finished transcription rescans the library, and a large library
// takes a while: a file opened meanwhile is still known to be in it.
TEST_F(DropHandlerTest, ADuplicateIsFoundWhileTheLibraryIsRescanned)
{
    const fs::path first = importOne(file("call.wav", "same audio"));
    test::HeldLibraryScan held;
    const auto rescanned = std::make_shared<LibraryIndex>(library, held.listing());
    rescanned->rebuild();
    DropHandler::Dependencies withRescan = deps(worker);
    withRescan.index = rescanned;
    DropHandler during(std::move(withRescan));
    held.start(rescanned);
    lines.clear();
    during.handle({file("again.wav", "same audio")});
    pumpUntil([&] { return !lines.empty(); });
    EXPECT_EQ(lines, std::vector<std::string>{"alert again.wav"});
    held.finish();
    settle();
    EXPECT_EQ(folders(), std::vector<std::string>{first.filename().string()});
}

// A quit (the handler destroyed) after an import made its folder and before
// its meta.json: nothing of that import stays, copied or not.
TEST_F(DropHandlerTest, AnImportCancelledBeforeItsMetaLeavesNothing)
{
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copied" : "not copied");
        OstrelSettings s = settings.load();
        s.copyDroppedToLibrary = copy;
        settings.save(s);
        ManualExecutor steps;
        auto cancelled = std::make_unique<DropHandler>(deps(steps));
        cancelled->handle({file("a.wav", "a")});
        runToTheFolder(steps);
        ASSERT_EQ(folders().size(), 1u);
        cancelled.reset();
        steps.runUntilIdle();
        settle();
        EXPECT_TRUE(folders().empty());
        EXPECT_EQ(ended, 0);
        EXPECT_TRUE(settledSoFar().empty()) << "the next run imports it";
    }
}

// From the turn that makes its folder until its file is settled, an import
// keeps its note there, naming the file: a run that ends in between leaves a
// folder the next start knows. A file that cannot be settled keeps the note
// in its session for the next start.
TEST_F(DropHandlerTest, AnImportKeepsItsNoteUntilItsFileIsSettled)
{
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "settled" : "not settled");
        settledAnswer = recorded;
        ManualExecutor steps;
        DropHandler stepped(deps(steps));
        const fs::path path = file(recorded ? "a.wav" : "b.wav", recorded ? "a" : "b");
        stepped.handle({path});
        runToTheFolder(steps);
        const fs::path folder = library / lastFolder();
        const fs::path note = folder / ImportNote::fileName;
        ASSERT_TRUE(fs::exists(note)) << "made with the folder";
        EXPECT_EQ(ImportNote::parse(test::readFile(note)), path);
        EXPECT_FALSE(fs::exists(folder / "source.wav"));
        steps.runUntilIdle(); // the copy, meta.json and the settling
        main.runUntilIdle();
        EXPECT_TRUE(fs::exists(folder / "meta.json"));
        EXPECT_EQ(fs::exists(note), !recorded);
    }
}

// Many files at once: the worker's results come back to the main executor a
// few at a time, so a call or a redraw that arrives meanwhile waits for a
// handful of steps, not for every file; each import still starts and ends
// once.
TEST_F(DropHandlerTest, ManyFilesComeBackInBatchesThatLeaveTheLoopFree)
{
    constexpr int count = 100;
    const int turns = int((count + DropHandler::stepsPerTurn - 1) / DropHandler::stepsPerTurn);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i)
        files.push_back(file("f" + std::to_string(i) + ".wav", "audio " + std::to_string(i)));
    ManualExecutor steps;
    DropHandler stepped(deps(steps));
    stepped.handle(files);
    EXPECT_EQ(main.runUntilIdle(), 1) << "one turn starts them all";
    EXPECT_EQ(steps.runUntilIdle(), count) << "a check and hash each";
    ASSERT_EQ(main.pending(), 1) << "the hashes come back together";

    // Something else's turn, queued while the hashes wait: it comes after
    // the first batch, before the rest.
    std::size_t startedBefore = 0;
    main.post([&] { startedBefore = lines.size(); });
    EXPECT_EQ(main.runUntilIdle(), turns + 1);
    EXPECT_EQ(startedBefore, DropHandler::stepsPerTurn);
    ASSERT_EQ(lines.size(), std::size_t(count));

    EXPECT_EQ(steps.runUntilIdle(), count) << "a copy and meta.json each";
    EXPECT_EQ(main.runUntilIdle(), turns);
    EXPECT_EQ(int(created.size()), count);
    EXPECT_EQ(ended, count);
    EXPECT_EQ(int(folders().size()), count);
}

// Quitting while many imports are under way: what stays in the library is
// whole sessions (meta.json written, sent again at the next launch), never
// an empty folder.
TEST_F(DropHandlerTest, QuittingAmidManyImportsLeavesOnlyWholeSessions)
{
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(file("f" + std::to_string(i) + ".wav", std::string(64 * 1024, char('a' + i % 26)) +
                                                                   std::to_string(i)));
    auto quitting = std::make_unique<DropHandler>(deps(worker));
    quitting->handle(files);
    pumpUntil([&] { return !lines.empty(); });
    quitting.reset();
    worker.sync([] {});
    for (const std::string& folder : folders())
        EXPECT_TRUE(fs::exists(library / folder / "meta.json")) << folder;
}

struct FullDiskCase {
    const char* what;
    std::size_t fileBytes;
    std::size_t limitBytes;
    const char* code;
};

// The library disk fills up: the import ends with its error, storage.full
// when the copy did not fit (its own text, not "Something went wrong"), and
// leaves neither the folder nor the part copied.
TEST_F(DropHandlerTest, AFullLibraryDiskEndsTheImportAndLeavesNothing)
{
    for (const FullDiskCase& c : std::vector<FullDiskCase>{{"the copy does not fit", 256 * 1024, 64 * 1024, "storage.full"},
                                                           {"meta.json does not fit", 100, 200, nullptr}}) {
        SCOPED_TRACE(c.what);
        results.clear();
        ManualExecutor steps;
        DropHandler stepped(deps(steps));
        stepped.handle({file("long.wav", std::string(c.fileBytes, 'a'))});
        runToTheFolder(steps);
        ASSERT_EQ(folders().size(), 1u);
        {
            test::FileSizeLimit full(c.limitBytes);
            steps.runUntilIdle(); // the copy and meta.json
        }
        main.runUntilIdle();
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0]);
        if (c.code) {
            EXPECT_EQ(TranscriptionFlow::failureCode(results[0], false), c.code);
        }
        EXPECT_TRUE(folders().empty());
        EXPECT_EQ(index.recent(10).size(), 0u);
    }
    EXPECT_TRUE(created.empty());
}

TEST_F(DropHandlerTest, AudioDurationIsZeroForWhatIsNoMedia)
{
    EXPECT_EQ(DropHandler::audioDuration(inbox / "missing.wav"), 0.0);
    EXPECT_EQ(DropHandler::audioDuration(file("text.wav", "not audio at all")), 0.0);
    EXPECT_EQ(DropHandler::audioDuration(inbox), 0.0);
}

// An import reaches the service on the flow's road: the flow sends its
// session (the arguments every job gets) and turns the service's segments
// and reply into the batch status, the banner and the error report.
class ImportThroughTheFlowTest : public ImportTest {
protected:
    ImportThroughTheFlowTest()
        : index(std::make_shared<LibraryIndex>(library)),
          client(service.connector()), strings(test::bundledAppStrings("en")), menu(effects), notifier(effects),
          flow(TranscriptionFlow::Dependencies{.main = main,
                                               .worker = worker,
                                               .client = client,
                                               .settings = settings,
                                               .index = index,
                                               .menu = menu,
                                               .notifier = notifier,
                                               .strings = strings,
                                               .refreshRecent = {},
                                               .audioDuration = {},
                                               .reloadCleanEditor = {},
                                               .crashLedger = ServiceCrashLedger(env.root() / "crashes.json")}),
          handler(std::make_unique<DropHandler>(DropHandler::Dependencies{
              .main = main,
              .worker = worker,
              .settings = settings,
              .libraryRoot = [this] { return library; },
              .cachesRoot = env.root() / "caches",
              .index = index,
              .presentDuplicateAlert = [](const std::string&) { return DropHandler::DuplicateChoice::addAsNew; },
              .viewer = viewer,
              .callbacks = DropHandler::reportingTo(flow),
              .now = [] { return march5(); },
              .timeZoneID = "UTC",
              .duration = [this](const fs::path&) { return duration; },
          }))
    {
        OstrelSettings s = settings.load();
        s.language = "ru";
        s.sttEngine = "gigaam";
        settings.save(s);
    }

    Json nextStreaming()
    {
        std::optional<Json> call;
        pumpUntil([&] { return (call = service.nextCall("transcribeStreaming", 1ms)).has_value(); });
        return call.value_or(Json::object({{"id", 0}}));
    }
    // Answers a call and waits until the flow has concluded its job.
    void reply(const Json& call, const std::optional<std::string>& text = std::nullopt)
    {
        const auto before = flow.foldersInFlight().size();
        service.push(ServiceWire::reply(callId(call), text));
        pumpUntil([&] { return flow.foldersInFlight().size() < before; });
    }
    std::string status() const { return menu.status().spec(std::chrono::system_clock::now()); }
    std::string transcribing(std::int64_t done, std::int64_t total, int percent, const fs::path& folder) const
    {
        return "transcribing:" + std::to_string(done) + "/" + std::to_string(total) + ":" + std::to_string(percent)
               + ":" + SessionSummary::shortTitle(folder);
    }

    SerialQueue worker{"test.import"};
    std::shared_ptr<LibraryIndex> index;
    test::FakeService service;
    ServiceClient client;
    InMemorySettingsStore settings;
    RecordingViewer viewer;
    AppStrings strings;
    test::Effects effects;
    test::RecordingMenu menu;
    test::RecordingNotifier notifier;
    double duration = 60;
    TranscriptionFlow flow;
    std::unique_ptr<DropHandler> handler;
};

TEST_F(ImportThroughTheFlowTest, ThreeImportsAreOneBatchWithTheirOwnProgressAndEnds)
{
    handler->handle({file("a.mp3", "aaa"), file("b.wav", "bbbb"), file("c.m4a", "ccccc")});
    std::vector<Json> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(nextStreaming());
    EXPECT_EQ(flow.batchTotal(), 3);
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& a = calls[i]["a"];
        folders.emplace_back(a[0].get<std::string>());
        EXPECT_EQ(folders[i].parent_path(), library);
        EXPECT_EQ(fs::path(a[1].get<std::string>()).parent_path(), folders[i]); // streamed from the copy
        EXPECT_EQ(a[2], "ru");
        EXPECT_EQ(a[3], "gigaam");
        EXPECT_EQ(a[4], true);
    }
    // Each segment moves its own import's progress, which takes the status over.
    for (std::size_t i = 0; i < 3; ++i) {
        service.push(ServiceWire::segment(callId(calls[i]), "words", 0, 15.0 * double(i + 1)));
        const std::string shown = transcribing(0, 3, 25 * int(i + 1), folders[i]);
        pumpUntil([&] { return status() == shown; });
        EXPECT_EQ(flow.activeTranscript(), folders[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        reply(calls[i]);
        EXPECT_EQ(flow.batchDone(), std::int64_t(i + 1) % 3); // the third ends the batch
    }
    for (const fs::path& folder : folders)
        EXPECT_EQ(std::count_if(effects.lines.begin(), effects.lines.end(),
                                [&](const std::string& line) {
                                    return line.rfind("notify transcriptReady " + folder.filename().string(), 0) == 0;
                                }),
                  1)
            << folder;
    EXPECT_EQ(status(), "idle");
    EXPECT_EQ(flow.batchTotal(), 0);
}

// Whether it failed on the way to the service or in it, an import ends once,
// with the flow's error report: the banner, the missing-model item, the status.
TEST_F(ImportThroughTheFlowTest, AFailedImportIsReportedByTheFlow)
{
    handler->handle({file("a.wav", "a")});
    reply(nextStreaming(), "model.missing.gigaam");
    const std::string missing = strings.text("error.model.missing.gigaam");
    EXPECT_TRUE(effects.has("notify transcriptError " + missing + " | gigaam"));
    EXPECT_EQ(menu.missing, "gigaam");
    EXPECT_EQ(status(), "error:" + missing);

    // The library root is a file: the folder cannot be made, nothing is sent.
    fs::remove_all(library);
    std::ofstream(library) << "not a folder";
    const auto before = effects.lines.size();
    handler->handle({file("b.wav", "b")});
    pumpUntil([&] { return flow.batchTotal() == 0 && effects.lines.size() > before && !flow.jobsInFlight(); });
    EXPECT_EQ(std::count_if(effects.lines.begin() + std::ptrdiff_t(before), effects.lines.end(),
                            [](const std::string& line) { return line.rfind("notify transcriptError", 0) == 0; }),
              1);
    EXPECT_EQ(status().rfind("error:", 0), 0u) << status();
    EXPECT_FALSE(service.hasCall("transcribeStreaming"));
}

TEST_F(ImportThroughTheFlowTest, AnImportOfUnknownLengthShowsNoProgress)
{
    duration = 0;
    handler->handle({file("a.wav", "a")});
    const Json call = nextStreaming();
    const fs::path folder = call["a"][0].get<std::string>();
    service.push(ServiceWire::segment(callId(call), "words", 0, 30));
    reply(call);
    EXPECT_TRUE(effects.has("status " + transcribing(0, 1, 0, folder)));
    for (const std::string& line : effects.lines) {
        if (line.rfind("status transcribing", 0) == 0) {
            EXPECT_EQ(line, "status " + transcribing(0, 1, 0, folder));
        }
    }
}

// The flow owns a sent import: a handler gone meanwhile (a quit) leaves the
// batch to end with the reply.
TEST_F(ImportThroughTheFlowTest, ASentImportEndsThroughTheFlowAfterItsHandlerIsGone)
{
    handler->handle({file("a.wav", "a")});
    const Json call = nextStreaming();
    handler.reset();
    reply(call);
    EXPECT_EQ(status(), "idle");
    EXPECT_EQ(flow.batchTotal(), 0);
}

} // namespace
