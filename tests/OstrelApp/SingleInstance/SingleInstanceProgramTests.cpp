// Ostrel as a process on a private session bus: it owns com.vendrix.Ostrel,
// later launches hand over their files or an Activate and end with 0, other
// URI schemes are dropped, ActivateAction is refused, SIGTERM frees the name,
// and --wait-for-pid leaves the name alone until the process it waits for
// ends, or a termination signal ends the wait.
// A forwarded file is imported end to end (stub service, fake notification server).
// An import killed midway, of files handed over or on the program's own
// command line, is finished once at the next start.
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/JsonLines.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include "OstrelApp/HandoverRecord.hpp"
#include "OstrelApp/Import/ImportNote.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using ostrel::test::Child;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::run;

const std::string kApp = std::string(OSTREL_BUILD_DIR) + "/src/OstrelApp/Ostrel";
// Calls wait for their answer as long as the test waits (dbus-send and gdbus
// give up after 25 s of their own).
const std::string kBusCall =
    "dbus-send --session --print-reply --reply-timeout=" + std::to_string(ostrel::test::patienceMs()) + " ";
const std::string kBusQuery = kBusCall + "--dest=org.freedesktop.DBus / org.freedesktop.DBus.";
const std::string kAppCall = "gdbus call --session --timeout " + std::to_string(ostrel::test::patience().count())
                             + " --dest com.vendrix.Ostrel --object-path /com/vendrix/Ostrel ";

// The process number owning the name, or -1.
long ownerPid()
{
    const auto reply = run(kBusQuery + "GetConnectionUnixProcessID string:com.vendrix.Ostrel");
    if (reply.status != 0)
        return -1;
    const auto at = reply.out.find("uint32 ");
    return at == std::string::npos ? -1 : std::stol(reply.out.substr(at + 7));
}

class SingleInstanceProgram : public ::testing::Test {
protected:
    void SetUp() override { env.setMessagesLocale("en_US.UTF-8"); }

    std::string log() const
    {
        const auto file = env.home() / ".local/state/ostrel/logs/ostrel.log";
        return std::filesystem::exists(file) ? readFile(file) : std::string();
    }
    int countInLog(const std::string& needle) const
    {
        const std::string text = log();
        int n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }
    // Consent given, and the stub service answering every transcription.
    void readyToImport()
    {
        ostrel::test::useStubService(env);
        ostrel::test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
        ostrel::test::desktop::skipOnboarding();
    }
    // The contents of the library's session copies, one for each session
    // (a file imported twice counts twice).
    std::multiset<std::string> sessionCopies() const
    {
        namespace fs = std::filesystem;
        std::multiset<std::string> found;
        std::error_code error;
        for (fs::directory_iterator it(env.home() / "Documents/Ostrel", error), end; !error && it != end;
             it.increment(error))
            if (fs::is_regular_file(it->path() / "source.wav"))
                found.insert(readFile(it->path() / "source.wav"));
        return found;
    }
    // Starts the first instance and waits until it owns the name.
    void startFirst()
    {
        app.emplace(std::vector<std::string>{kApp}, (dir / "app.out").string());
        ASSERT_TRUE(eventually([&] { return ownerPid() == app->pid(); }, *app)) << "the name was not taken";
    }
    // The library's folders that are no session (no meta.json), or still
    // hold an import's note: what an import left half-made.
    std::vector<std::string> halfMade() const
    {
        namespace fs = std::filesystem;
        std::vector<std::string> found;
        std::error_code error;
        for (fs::directory_iterator it(libraryFolder, error), end; !error && it != end; it.increment(error))
            if (!fs::exists(it->path() / "meta.json") || fs::exists(it->path() / ostrel::ImportNote::fileName))
                found.push_back(it->path().filename().string());
        return found;
    }
    // Files of `count` bytes whose contents tell them apart, as the user opens them.
    std::vector<std::filesystem::path> audioFiles(int count, std::size_t bytes = 64)
    {
        std::vector<std::filesystem::path> files;
        for (int i = 1; i <= count; ++i) {
            files.push_back(dir / ("handed" + std::to_string(i) + ".wav"));
            std::string audio = "the audio of handed" + std::to_string(i);
            audio.resize(std::max(bytes, audio.size()), '.');
            ostrel::test::writeFile(files.back(), audio);
            contents.insert(audio);
        }
        return files;
    }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    const std::filesystem::path libraryFolder = env.home() / "Documents/Ostrel";
    const std::filesystem::path handoverFile = env.home() / ".local/state/ostrel/handover.json";
    // What audioFiles made, each once.
    std::multiset<std::string> contents;
    std::optional<Child> app;
};

TEST_F(SingleInstanceProgram, OwnsTheNameServesTheInterfaceAndMakesItsFolders)
{
    startFirst();
    const auto introspection =
        run(kBusCall + "--dest=com.vendrix.Ostrel /com/vendrix/Ostrel "
            "org.freedesktop.DBus.Introspectable.Introspect");
    EXPECT_NE(introspection.out.find("org.freedesktop.Application"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return std::filesystem::is_directory(env.home() / "Documents/Ostrel"); }, *app));
    EXPECT_TRUE(std::filesystem::is_directory(env.home() / ".cache/ostrel"));
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    EXPECT_EQ(ownerPid(), -1) << "the name is freed";
}

TEST_F(SingleInstanceProgram, LaterLaunchesForwardAndExitZero)
{
    startFirst();
    Child second(std::vector<std::string>{kApp}, (dir / "second.out").string());
    EXPECT_EQ(second.wait(), 0);
    Child third(std::vector<std::string>{kApp, "some.wav"}, (dir / "third.out").string());
    EXPECT_EQ(third.wait(), 0);
    EXPECT_EQ(ownerPid(), app->pid());
    EXPECT_TRUE(eventually([&] { return countInLog("app: asked to open 1 file(s)") == 1; }, *app));

    // Only file URIs count; ActivateAction is refused.
    const std::string call = kAppCall + "--method org.freedesktop.Application.";
    EXPECT_EQ(run(call + "Open \"['https://example.org/a.wav', 'file:///tmp/b.wav']\" '{}'").status, 0);
    EXPECT_TRUE(eventually([&] { return countInLog("app: asked to open 1 file(s)") == 2; }, *app));
    EXPECT_EQ(run(call + "Open \"['mailto:x@y']\" '{}'").status, 0);
    EXPECT_TRUE(eventually([&] { return countInLog("app: asked to open 0 file(s)") == 1; }, *app));
    EXPECT_NE(run(call + "ActivateAction quit '@av []' '{}'").status, 0);

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
}

// The desktop's road in: a second launch with a file hands it over, and the
// first instance imports it into the library and has it transcribed; URIs of
// other schemes or machines import nothing.
TEST_F(SingleInstanceProgram, AFileForwardedByASecondLaunchIsImportedEndToEnd)
{
    namespace fs = std::filesystem;
    readyToImport();
    const fs::path audio = dir / "Team Call #2.wav";
    ostrel::test::writeFile(audio, "not really audio");
    const fs::path library = env.home() / "Documents/Ostrel";
    const auto folders = [&] {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(library, error), end; !error && it != end; it.increment(error))
            found.push_back(it->path());
        return found;
    };
    Child notifyd(std::vector<std::string>{std::string(OSTREL_BUILD_DIR) + "/tests/Fakes/FakeNotifyd/fake-notifyd",
                                           "--log", (dir / "n.jsonl").string()},
                  (dir / "notifyd.out").string());
    ASSERT_TRUE(eventually([&] { return readFile(dir / "notifyd.out").find("ready") != std::string::npos; }, notifyd));
    startFirst();

    const std::string call = kAppCall + "--method org.freedesktop.Application.Open ";
    EXPECT_EQ(run(call + "\"['https://example.org/a.wav', 'file://elsewhere" + audio.string() + "']\" '{}'").status, 0);
    EXPECT_TRUE(eventually([&] { return countInLog("app: asked to open 0 file(s)") == 1; }, *app));

    Child second(std::vector<std::string>{kApp, audio.string()}, (dir / "second.out").string());
    EXPECT_EQ(second.wait(), 0);
    const auto transcribed = [&] {
        for (const auto& banner : ostrel::test::readJsonLines(dir / "n.jsonl"))
            if (banner.contains("hints") && banner["hints"].is_object()
                && banner["hints"].value("category", "").ends_with("transcript_ready"))
                return true;
        return false;
    };
    ASSERT_TRUE(eventually(transcribed, *app)) << "no transcript banner; log:\n" << log();

    const auto made = folders();
    ASSERT_EQ(made.size(), 1u) << "only the forwarded file was imported";
    EXPECT_TRUE(fs::is_regular_file(made[0] / "source.wav"));
    const auto meta = nlohmann::json::parse(readFile(made[0] / "meta.json"));
    EXPECT_EQ(meta["kind"], "dropped");
    EXPECT_EQ(meta["source"]["original_filename"], "Team Call #2.wav");

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    ostrel::test::stopStubService(env);
}

// How a hung owner ends up: killed while it still hangs, or running again.
struct HungOwnerCase {
    const char* name;
    int signal;
};

class HungOwner : public SingleInstanceProgram, public ::testing::WithParamInterface<HungOwnerCase> {};

// The running instance hangs (stopped) when a file is opened: the second
// launch keeps the file in the hand-over record, waits for an answer in
// vain, says where the file went and leaves. Killed, the owner never takes
// it, and the next instance imports it; running again, the owner imports it
// itself and the next instance has nothing left. Either way the file becomes
// one session, and the record empties.
TEST_P(HungOwner, AFileHandedOverIsImportedOnce)
{
    namespace fs = std::filesystem;
    readyToImport();
    const fs::path audio = dir / "Busy Hour.wav";
    const fs::path later = dir / "Later.wav";
    ostrel::test::writeFile(audio, "the handed-over file");
    ostrel::test::writeFile(later, "a file of the next instance's own");
    const fs::path record = env.home() / ".local/state/ostrel/handover.json";
    const auto next = [&](std::vector<std::string> args, const char* output) {
        args.insert(args.begin(), kApp);
        app.emplace(args, (dir / output).string());
        ASSERT_TRUE(eventually([&] { return ownerPid() == app->pid(); }, *app)) << "the name was not taken";
    };
    const auto quit = [&] {
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(), 0);
    };

    startFirst();
    app->signal(SIGSTOP);
    // Its terminal, stderr too, in second.out.
    Child second(std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", kApp, audio.string()},
                 (dir / "second.out").string());
    EXPECT_EQ(second.wait(), 0) << "the launch waits for an answer, then leaves";
    EXPECT_NE(readFile(dir / "second.out").find("The file will be added to your library as soon as Ostrel responds"),
              std::string::npos)
        << readFile(dir / "second.out");
    ASSERT_TRUE(fs::exists(record));

    if (GetParam().signal == SIGKILL) {
        app->signal(SIGKILL);
        app->wait();
        ASSERT_TRUE(eventually([&] { return ownerPid() == -1; })) << "the name went with the owner";
        ASSERT_NO_FATAL_FAILURE(next({}, "next.out"));
    } else {
        app->signal(SIGCONT);
    }
    // Settled once its meta.json is written, after its copy.
    EXPECT_TRUE(eventually([&] { return !fs::exists(record) && sessionCopies().size() == 1; }, *app))
        << "the file is no session, or still kept; log:\n" << log();
    quit();

    // An instance that finds nothing left imports only its own file.
    ASSERT_NO_FATAL_FAILURE(next({later.string()}, "last.out"));
    EXPECT_TRUE(eventually([&] { return sessionCopies().count("a file of the next instance's own") == 1; }, *app))
        << log();
    quit();
    EXPECT_EQ(sessionCopies(),
              (std::multiset<std::string>{"the handed-over file", "a file of the next instance's own"}));
    EXPECT_FALSE(fs::exists(record));
    ostrel::test::stopStubService(env);
}

INSTANTIATE_TEST_SUITE_P(SingleInstanceProgram, HungOwner,
                         ::testing::Values(HungOwnerCase{"KilledWhileHung", SIGKILL},
                                           HungOwnerCase{"RunningAgain", SIGCONT}),
                         [](const auto& info) { return std::string(info.param.name); });

// An earlier run was killed while it imported three files handed over to
// it: the first in the middle of writing its meta.json, the second with its
// session written and its entry not yet off the record, the third with its
// folder made and nothing in it; and a fourth, dropped on it (in no record),
// in the middle of its copy. The next start finishes what it left: the
// half-made folders go, the second file is the session it became (the user
// is asked nothing about it), and the other three are imported once.
TEST_F(SingleInstanceProgram, WhatAKilledImportLeftIsFinishedAtTheNextStart)
{
    namespace fs = std::filesystem;
    readyToImport();
    const auto files = audioFiles(4);
    ostrel::HandoverRecord(handoverFile).add({files[0], files[1], files[2]});
    const fs::path dropped = libraryFolder / "05.03.2024-14.29-dropped-handed4";
    fs::create_directories(dropped);
    ostrel::ImportNote::write(dropped, files[3]);
    ostrel::test::writeFile(dropped / "source.wav", "the audio of hand");
    const fs::path writing = libraryFolder / "05.03.2024-14.30-dropped-handed1";
    const fs::path written = libraryFolder / "05.03.2024-14.30-dropped-handed2";
    const fs::path empty = libraryFolder / "05.03.2024-14.31-dropped-handed3";
    for (const fs::path& folder : {writing, written, empty})
        fs::create_directories(folder);
    // Each note as the killed import wrote it; its lock went with the process.
    ostrel::ImportNote::write(writing, files[0]);
    fs::copy_file(files[0], writing / "source.wav");
    ostrel::test::writeFile(writing / ".meta.json.tmp-Qx81Zp", "{\"schema_version\":1,");
    ostrel::ImportNote::write(written, files[1]);
    fs::copy_file(files[1], written / "source.wav");
    ostrel::SessionMeta meta;
    meta.schemaVersion = 1;
    meta.id = written.filename().string();
    meta.kind = ostrel::SessionKind::dropped;
    meta.createdAt = std::chrono::system_clock::now() - std::chrono::minutes(5);
    meta.language = "en";
    meta.source.originalFilename = "handed2.wav";
    meta.source.sha256 = ostrel::Sha256::ofFile(files[1]).value_or("");
    meta.source.sizeBytes = std::int64_t(fs::file_size(files[1]));
    meta.audio = {.format = "wav", .channels = 1, .channelLayout = "mono", .sampleRate = 16000, .bitrateKbps = 0};
    meta.transcript.status = ostrel::SessionMeta::Transcript::Status::pending;
    ostrel::SessionMetaFile::write(written, meta);

    startFirst();
    EXPECT_TRUE(eventually([&] { return !fs::exists(handoverFile) && sessionCopies() == contents && halfMade().empty(); },
                           *app))
        << "copies " << sessionCopies().size() << ", half-made " << halfMade().size() << "; log:\n" << log();
    EXPECT_TRUE(fs::exists(written / "meta.json")) << "the session it became stays";
    EXPECT_EQ(countInLog("asking what to do"), 0) << "no question about the file's own session; log:\n" << log();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    ostrel::test::stopStubService(env);
}

// How the files reached the program that is killed while it imports them.
struct KilledImportCase {
    const char* name;
    // On its own command line, as a file manager starts it with no Ostrel
    // running; else handed over by a second launch.
    bool ownCommandLine;
};

class KilledImport : public SingleInstanceProgram, public ::testing::WithParamInterface<KilledImportCase> {};

// The program killed while it imports files given on its own command line,
// or handed to it by a second launch. Each open below the library takes
// seconds, so the kill comes with the first file's folder made and its note
// written and the second's folder just made; a busier machine kills it
// later, which must end the same way. The next start removes what the
// import left and imports each file once.
TEST_P(KilledImport, AnImportKilledMidwayIsImportedOnceAtTheNextStart)
{
    namespace fs = std::filesystem;
    readyToImport();
    const auto files = audioFiles(3, 1 << 20);
    std::vector<std::string> slowly{"/usr/bin/env", "LD_PRELOAD=" + std::string(OSTREL_SLOW_DISK),
                                    "SLOW_DISK_ROOT=" + libraryFolder.string(), "SLOW_DISK_DELAY_MS=5000", kApp};
    std::vector<std::string> handed{kApp};
    for (const fs::path& file : files)
        (GetParam().ownCommandLine ? slowly : handed).push_back(file.string());
    app.emplace(slowly, (dir / "app.out").string());
    ASSERT_TRUE(eventually([&] { return ownerPid() == app->pid(); })) << "the name was not taken";
    if (!GetParam().ownCommandLine) {
        Child second(handed, (dir / "second.out").string());
        EXPECT_EQ(second.wait(), 0);
    }
    const auto noted = [&] {
        std::error_code error;
        for (fs::directory_iterator it(libraryFolder, error), end; !error && it != end; it.increment(error))
            if (fs::exists(it->path() / ostrel::ImportNote::fileName))
                return true;
        return false;
    };
    ASSERT_TRUE(eventually(noted, *app)) << "no import began; log:\n" << log();
    app->signal(SIGKILL);
    app->wait();
    ASSERT_TRUE(eventually([&] { return ownerPid() == -1; })) << "the name went with the owner";
    EXPECT_FALSE(halfMade().empty()) << "killed before any import was whole";

    startFirst();
    EXPECT_TRUE(eventually([&] { return !fs::exists(handoverFile) && sessionCopies() == contents && halfMade().empty(); },
                           *app))
        << "copies " << sessionCopies().size() << ", half-made " << halfMade().size() << "; log:\n" << log();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    ostrel::test::stopStubService(env);
}

INSTANTIATE_TEST_SUITE_P(SingleInstanceProgram, KilledImport,
                         ::testing::Values(KilledImportCase{"HandedOver", false},
                                           KilledImportCase{"OnItsOwnCommandLine", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// "Звонок" in cp1251: a name whose bytes are not UTF-8, as files copied from
// older systems carry.
const std::string kCp1251Name = "\xC7\xE2\xEE\xED\xEE\xEA";

// `Ostrel FILE` (the desktop entry's Exec=Ostrel %F) keeps the name's bytes:
// a first instance imports its own file, and a second launch's file
// forwarded over D-Bus is imported by the running one.
TEST_F(SingleInstanceProgram, AFileNamedInCp1251IsImportedOnBothRoads)
{
    namespace fs = std::filesystem;
    readyToImport();
    const fs::path own = dir / (kCp1251Name + " first.wav");
    const fs::path forwarded = dir / (kCp1251Name + " second.wav");
    ostrel::test::writeFile(own, "the first instance's own file");
    ostrel::test::writeFile(forwarded, "the forwarded file");
    app.emplace(std::vector<std::string>{kApp, own.string()}, (dir / "app.out").string());
    ASSERT_TRUE(eventually([&] { return ownerPid() == app->pid(); }, *app)) << "the name was not taken";
    EXPECT_TRUE(eventually([&] { return sessionCopies().contains("the first instance's own file"); }, *app))
        << "the first instance's file; log:\n" << log();

    Child second(std::vector<std::string>{kApp, forwarded.string()}, (dir / "second.out").string());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(eventually([&] { return sessionCopies().contains("the forwarded file"); }, *app))
        << "the forwarded file; log:\n" << log();
    EXPECT_EQ(sessionCopies().size(), 2u);

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    ostrel::test::stopStubService(env);
}

// A file given on the command line that is missing, or refused, is named in
// the log with the reason, on both roads.
TEST_F(SingleInstanceProgram, AMissingOrRefusedFileIsLoggedWithItsReason)
{
    namespace fs = std::filesystem;
    ostrel::test::useStubService(env);
    ostrel::test::desktop::skipOnboarding();
    const fs::path missingOwn = dir / (kCp1251Name + " gone.wav");
    const fs::path missingForwarded = dir / "never there.mp3";
    const fs::path notes = dir / "notes.txt";
    ostrel::test::writeFile(notes, "not audio");

    app.emplace(std::vector<std::string>{kApp, missingOwn.string()}, (dir / "app.out").string());
    ASSERT_TRUE(eventually([&] { return ownerPid() == app->pid(); }, *app)) << "the name was not taken";
    EXPECT_TRUE(eventually([&] { return log().find(missingOwn.string() + ": No such file or directory") != std::string::npos; }, *app))
        << log();

    Child second(std::vector<std::string>{kApp, missingForwarded.string(), notes.string()}, (dir / "second.out").string());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(eventually([&] { return log().find(missingForwarded.string() + ": No such file or directory") != std::string::npos; }, *app))
        << log();
    EXPECT_TRUE(eventually([&] { return log().find(notes.string() + ": not audio or video") != std::string::npos; }, *app))
        << log();

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    ostrel::test::stopStubService(env);
}

// Whether `pid` holds a handle (a pidfd) on process `target`, as a wait for
// that process's end does.
bool holdsAHandleOn(pid_t pid, pid_t target)
{
    namespace fs = std::filesystem;
    const std::string line = "\nPid:\t" + std::to_string(target) + "\n";
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fdinfo", error), end; !error && it != end;
         it.increment(error)) {
        // A descriptor closed since the listing reads as nothing.
        std::ifstream in(it->path());
        const std::string info{std::istreambuf_iterator<char>(in), {}};
        if (info.find(line) != std::string::npos)
            return true;
    }
    return false;
}

// How often the process's main thread has given up its CPU to wait so far.
long waitsSoFar(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    const std::string status{std::istreambuf_iterator<char>(in), {}};
    const std::string key = "\nvoluntary_ctxt_switches:\t";
    const auto at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}

TEST_F(SingleInstanceProgram, WaitForPidTakesTheNameOnlyAfterThatProcessEnds)
{
    Child sleeper(std::vector<std::string>{"/bin/sleep", "300"}, (dir / "sleep.out").string());
    app.emplace(std::vector<std::string>{kApp, "--wait-for-pid", std::to_string(sleeper.pid())},
                (dir / "app.out").string());
    ASSERT_TRUE(eventually([&] { return holdsAHandleOn(app->pid(), sleeper.pid()); }, *app))
        << "the program does not wait for the process";
    // Watched while the program goes round its wait (it looks for a quit
    // between polls of at least 50 ms) twenty times, a second or more: a
    // program that gave up on the process early would take the name then.
    const long before = waitsSoFar(app->pid());
    ASSERT_TRUE(eventually([&] { return waitsSoFar(app->pid()) >= before + 20 || ownerPid() != -1; }, *app));
    EXPECT_EQ(ownerPid(), -1) << "the name is left free while the process lives";
    EXPECT_TRUE(holdsAHandleOn(app->pid(), sleeper.pid())) << "the program still waits";
    sleeper.signal(SIGKILL);
    sleeper.wait();
    EXPECT_TRUE(eventually([&] { return ownerPid() == app->pid(); }, *app));
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
}

// Whether the process's main thread blocks SIGTERM: the program blocks the
// termination signals first thing, before it waits for anything.
bool blocksSigterm(pid_t pid)
{
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("SigBlk:\t");
    return at != std::string::npos && (std::stoull(status.substr(at + 8, 16), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
}

// A relaunch waiting for the old instance ends at a termination signal (the
// session ending) instead of waiting on, and never takes the name.
TEST_F(SingleInstanceProgram, ASignalEndsTheWaitForPid)
{
    Child sleeper(std::vector<std::string>{"/bin/sleep", "300"}, (dir / "sleep.out").string());
    app.emplace(std::vector<std::string>{kApp, "--wait-for-pid", std::to_string(sleeper.pid())},
                (dir / "app.out").string());
    ASSERT_TRUE(eventually([&] { return blocksSigterm(app->pid()); }, *app));
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    EXPECT_EQ(ownerPid(), -1);
    EXPECT_TRUE(eventually([&] { return log().find("app: quit requested while waiting for process") != std::string::npos; }, *app));
}

TEST_F(SingleInstanceProgram, WrongWaitForPidIsAUsageError)
{
    Child bad(std::vector<std::string>{kApp, "--wait-for-pid", "abc"}, (dir / "bad.out").string());
    EXPECT_EQ(bad.wait(), 2);
}

} // namespace
