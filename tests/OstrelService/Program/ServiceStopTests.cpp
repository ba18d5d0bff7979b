// The real service stopped with a job under way, by every way it stops early
// (a termination signal, its socket file removed, another instance taking the
// socket): the session stays pending, the application (ostrelctl's run of the
// real transcription flow) shows the job as interrupted, not failed, and the
// next launch's resumption sends it again.
#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "ServiceStarting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Guards against a program that never ends, not a timing goal.
const auto stopLimit = test::patience();

std::string shellWord(const fs::path& p) { return "'" + p.string() + "'"; }

void mustRun(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The last status the application's flow showed in ostrelctl's output.
std::string lastStatus(const std::string& shown)
{
    const std::string key = R"({"status":")";
    const auto at = shown.rfind(key);
    if (at == std::string::npos)
        return "";
    return shown.substr(at + key.size(), shown.find('"', at + key.size()) - at - key.size());
}

class ServiceStop : public ::testing::Test {
protected:
    static inline test::TempEnvironment* env = nullptr;
    static inline fs::path library, socket, longSource, shortSource, work;

    static void SetUpTestSuite()
    {
        env = new test::TempEnvironment();
        const fs::path root = env->root();
        socket = root / "run" / "service.sock";
        fs::create_directories(socket.parent_path());
        env->set("OSTREL_SERVICE_SOCKET", socket.string());
        env->set("OSTREL_SERVICE_EXEC", OSTREL_SERVICE_PROGRAM); // resumption starts the service itself
        env->set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
        env->set("OSTREL_WHISPER_THREADS", "1");
        const fs::path models = root / "home/.local/share/ostrel/models";
        fs::create_directories(models / "speech-multi-pack");
        test::writeFile(models / "speech-multi-pack/tokenizer.json", "{}");
        test::writeFile(models / "speech-multi-pack/tokenizer_config.json", "{}");
        mustRun("/usr/bin/python3 " + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_whisper_model.py "
            + shellWord(models / "speech-multi-pack/ggml-model.bin") + " --scripted");

        // A long call keeps its job under way while the test stops the
        // service; the short one lets the resumed job end soon.
        work = root / "work";
        fs::create_directories(work);
        library = root / "library";
        longSource = makeSession("long", 1200);
        shortSource = makeSession("short", 5);
    }

    static void TearDownTestSuite() { delete env; }

    // A recorded session of `seconds` of quiet noise on both channels; its
    // folder's source.m4a, kept aside (the folder is made afresh per case).
    static fs::path makeSession(const std::string& name, int seconds)
    {
        const fs::path track = work / (name + ".f32");
        const std::string ctl = test::ostrelctlPath().string();
        EXPECT_EQ(std::system(("sox -n -r 16000 -c 1 -t f32 " + shellWord(track) + " synth " + std::to_string(seconds)
                               + " pinknoise vol 0.05 2>/dev/null")
                                  .c_str()),
                  0);
        const fs::path encoded = work / (name + ".m4a"); // both sides hear the same
        EXPECT_EQ(std::system((ctl + " capture encode-track " + shellWord(track) + " " + shellWord(encoded)
                               + " --rate 16000 > /dev/null")
                                  .c_str()),
                  0);
        const fs::path into = work / (name + "-library");
        const fs::path out = work / (name + ".txt");
        EXPECT_EQ(std::system((ctl + " capture finalize " + shellWord(encoded) + " " + shellWord(encoded) + " "
                               + shellWord(into) + " --min 0 > " + shellWord(out))
                                  .c_str()),
                  0);
        std::string folder = test::readFile(out);
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
            folder.pop_back();
        return folder;
    }

    // A pending session in the library with the long call's audio.
    fs::path freshSession(const std::string& name)
    {
        const fs::path folder = library / name;
        fs::remove_all(folder);
        fs::create_directories(library);
        fs::copy(longSource, folder, fs::copy_options::recursive);
        return folder;
    }

    std::unique_ptr<test::Child> startService(const std::string& output)
    {
        return std::make_unique<test::Child>(
            std::vector<std::string>{OSTREL_SERVICE_PROGRAM, "--listen", socket.string()},
            (env->root() / output).string());
    }

    // The application's count of service deaths per session (its state file).
    static int crashesOf(const fs::path& folder)
    {
        const fs::path file = env->root() / "home/.local/state/ostrel/service-crashes.json";
        if (!fs::exists(file))
            return 0;
        const auto doc = nlohmann::json::parse(test::readFile(file), nullptr, false);
        if (!doc.is_object() || !doc.contains("sessions"))
            return 0;
        for (const auto& entry : doc["sessions"])
            if (entry.value("folder", "") == folder.string())
                return entry.value("crashes", 0);
        return 0;
    }

    // A pending session with the short call's audio, in a library of its own
    // so a resumption there meets no other case's sessions.
    fs::path shortSession(const std::string& name)
    {
        const fs::path folder = env->root() / ("library-" + name) / name;
        fs::remove_all(folder.parent_path());
        fs::create_directories(folder.parent_path());
        fs::copy(shortSource, folder, fs::copy_options::recursive);
        return folder;
    }

    // A service that stops itself (SIGSTOP) once a job has written its
    // transcripts and not yet meta.json (a switch of the service's test
    // build): the test then kills it there.
    std::unique_ptr<test::Child> startServiceStoppingBeforeMeta(const std::string& output)
    {
        env->set("OSTREL_TEST_STOP_BEFORE_META", "1");
        auto service = startService(output);
        env->set("OSTREL_TEST_STOP_BEFORE_META", std::nullopt);
        return service;
    }

    // Ends a service that a resumption started (its socket file removed) and
    // waits until none holds the socket's lock, so the next one can start.
    static void stopServices()
    {
        fs::remove(socket);
        const std::string lock = socket.string() + ".lock";
        EXPECT_TRUE(test::eventually(
            [&] {
                const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0)
                    return true;
                const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                ::close(fd);
                return free;
            },
            stopLimit));
    }

    static bool stoppedBySignal(pid_t pid)
    {
        const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
    }

    // Runs the application's flow on one recorded session while a service
    // started to stop before meta.json runs it; kills the service there
    // (SIGKILL, as the OOM killer does) and answers what the application showed.
    std::string killBetweenTranscriptsAndMeta(const fs::path& folder, const std::string& name)
    {
        stopServices();
        auto service = startServiceStoppingBeforeMeta("service-" + name + ".out");
        EXPECT_TRUE(test::answersOnceUp(socket, service->pid()));
        const std::string appOut = (env->root() / ("app-" + name + ".out")).string();
        test::Child app({test::ostrelctlPath().string(), "app", "transcribe", "--locale", "en",
                            "recorded:" + folder.string()},
            appOut);
        // Transcribing takes minutes on a busy machine: the wait follows the
        // job's progress, as the application hears it.
        EXPECT_TRUE(test::eventuallyWhileProgressing([&] { return stoppedBySignal(service->pid()); },
                                                     [&] { return test::fileSizeOr0(appOut) + test::fileSizeOr0(logFile()); }))
            << "the service never reached the point between its writes";
        service->signal(SIGKILL);
        EXPECT_EQ(service->wait(stopLimit), -1);
        EXPECT_EQ(endOf(app, appOut), 0);
        return test::readFile(appOut);
    }

    // Runs the application's flow on one recorded session against a service
    // that dies (SIGKILL) as the job opens its audio, as a file that crashes
    // the decoder at its first read does, and answers what the application showed.
    std::string crashAtFirstAudioRead(const fs::path& folder, const std::string& name)
    {
        stopServices();
        env->set("OSTREL_TEST_CRASH_AT_AUDIO", "1");
        auto service = startService("service-" + name + ".out");
        env->set("OSTREL_TEST_CRASH_AT_AUDIO", std::nullopt);
        EXPECT_TRUE(test::answersOnceUp(socket, service->pid()));
        const std::string appOut = (env->root() / ("app-" + name + ".out")).string();
        test::Child app({test::ostrelctlPath().string(), "app", "transcribe", "--locale", "en",
                            "recorded:" + folder.string()},
            appOut);
        EXPECT_EQ(endOf(*service, appOut), -1);
        EXPECT_EQ(endOf(app, appOut), 0);
        return test::readFile(appOut);
    }

    // The service held by its memory gate: it runs in a mount namespace of its
    // own whose /proc/meminfo shows next to no memory available. Nothing when
    // the system does not let the test make one (not root, no mount namespaces).
    static std::unique_ptr<test::Child> startServiceShortOfMemory(const fs::path& meminfo, const std::string& output)
    {
        test::writeFile(meminfo, "MemTotal:       16000000 kB\nMemFree:            1000 kB\nMemAvailable:       1000 kB\n");
        const std::string bind = "mount --bind \"$0\" /proc/meminfo";
        if (geteuid() != 0
            || test::run("/usr/bin/unshare --mount --propagation private /bin/sh -c '" + bind + "' " + shellWord(meminfo))
                       .status
                   != 0)
            return nullptr;
        return std::make_unique<test::Child>(
            std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                     bind + " && exec \"$1\" --listen \"$2\"", meminfo.string(), OSTREL_SERVICE_PROGRAM,
                                     socket.string()},
            (env->root() / output).string());
    }

    // The application's flow on `folder` against a service short of memory,
    // run until the job waits for memory. No service when the system cannot
    // show it little memory; no app when the job never came to wait.
    struct WaitingJob {
        std::unique_ptr<test::Child> service;
        std::unique_ptr<test::Child> app;
        std::string appOut;
    };
    WaitingJob jobWaitingForMemory(const fs::path& folder, const std::string& name)
    {
        WaitingJob job;
        fs::remove(socket);
        job.service = startServiceShortOfMemory(work / "meminfo", "service-" + name + ".out");
        if (!job.service)
            return job;
        EXPECT_TRUE(test::answersOnceUp(socket, job.service->pid()));
        job.appOut = (env->root() / ("app-" + name + ".out")).string();
        auto app = std::make_unique<test::Child>(
            std::vector<std::string>{test::ostrelctlPath().string(), "app", "transcribe", "--locale", "en",
                                     "recorded:" + folder.string()},
            job.appOut);
        if (test::eventually([&] { return lastStatus(test::readFile(job.appOut)) == "waitingForMemory"; }, stopLimit))
            job.app = std::move(app);
        else
            ADD_FAILURE() << "the job never waited for memory: " << test::readFile(job.appOut);
        return job;
    }

    static fs::path logFile() { return env->root() / "home/.local/state/ostrel/logs/ostrel.log"; }
    // The exit status of a program whose end waits on the service's work:
    // waited for as long as the service's log or `output` moves on.
    static std::optional<int> endOf(test::Child& program, const fs::path& output = {})
    {
        EXPECT_TRUE(test::eventuallyWhileProgressing(
            [&] { return !program.running(); },
            [&] { return test::fileSizeOr0(logFile()) + (output.empty() ? 0 : test::fileSizeOr0(output)); }))
            << "a program waiting on the service's work did not end while the work stood still";
        return program.wait(stopLimit);
    }
    static std::string log()
    {
        std::ifstream in(logFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

enum class Cause { sigterm, sigint, sighup, socketRemoved, secondInstance };

TEST_F(ServiceStop, AJobCutOffByTheServiceStopStaysPendingAndIsResumed)
{
    const std::pair<Cause, const char*> causes[] = {
        {Cause::sigterm, "sigterm"},
        {Cause::sigint, "sigint"},
        {Cause::sighup, "sighup"},
        {Cause::socketRemoved, "socket-removed"},
        {Cause::secondInstance, "second-instance"},
    };
    std::unique_ptr<test::Child> second;
    for (const auto& [cause, name] : causes) {
        SCOPED_TRACE(name);
        const fs::path folder = freshSession(std::string("05.03.2024-14.30-recorded-") + name);
        const std::string metaBefore = test::readFile(folder / "meta.json");
        second.reset();
        fs::remove(socket);
        auto service = startService(std::string("service-") + name + ".out");
        ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));

        const size_t startsBefore = occurrences(log(), "pipeline: start");
        const std::string appOut = (env->root() / (std::string("app-") + name + ".out")).string();
        test::Child app({test::ostrelctlPath().string(), "app", "transcribe", "recorded:" + folder.string()}, appOut);
        ASSERT_TRUE(test::eventually([&] { return occurrences(log(), "pipeline: start") > startsBefore; }, stopLimit))
            << "the job never started";

        switch (cause) {
        case Cause::sigterm: service->signal(SIGTERM); break;
        case Cause::sigint: service->signal(SIGINT); break;
        case Cause::sighup: service->signal(SIGHUP); break;
        case Cause::socketRemoved: fs::remove(socket); break;
        case Cause::secondInstance: // the runtime folder wiped, and a new instance takes it
            fs::remove(socket);
            fs::remove(socket.string() + ".lock");
            second = startService("service-second.out");
            break;
        }
        EXPECT_EQ(service->wait(stopLimit), 0);
        EXPECT_EQ(app.wait(stopLimit), 0);

        const SessionMeta meta = SessionMetaFile::read(folder);
        ASSERT_EQ(meta.transcript.status, SessionMeta::Transcript::Status::pending)
            << "the job ended before the stop, or recorded the stop: " << test::readFile(folder / "meta.json");
        EXPECT_EQ(test::readFile(folder / "meta.json"), metaBefore);
        EXPECT_FALSE(fs::exists(folder / "transcript.md.txt"));
        EXPECT_FALSE(fs::exists(folder / "transcript.json"));
        const std::string shown = test::readFile(appOut);
        EXPECT_NE(shown.find(R"("notify":"transcriptInterrupted")"), std::string::npos) << shown;
        EXPECT_EQ(shown.find(R"("notify":"transcriptError")"), std::string::npos) << shown;
        // A clean stop is no crash: the service said goodbye before the link ended.
        EXPECT_EQ(crashesOf(folder), 0) << test::readFile(appOut);
    }

    // The next launch: every session cut off is sent again and finishes. The
    // short call's audio stands in for the long one so the jobs end soon.
    for (const auto& entry : fs::directory_iterator(library))
        fs::copy_file(shortSource / "source.m4a", entry.path() / "source.m4a", fs::copy_options::overwrite_existing);
    const auto resumed = test::run(test::ostrelctlPath().string() + " sessions resume --library " + shellWord(library));
    EXPECT_EQ(resumed.status, 0);
    for (const auto& [cause, name] : causes) {
        const fs::path folder = library / (std::string("05.03.2024-14.30-recorded-") + name);
        EXPECT_NE(resumed.out.find("reply " + folder.string() + " ok"), std::string::npos) << name << "\n"
                                                                                            << resumed.out;
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::ready) << name;
    }
    second.reset();
}

// The user's own transcript.md (perhaps corrected by hand) beside a pending
// meta.json: the next launch leaves the session alone, since a new
// transcript.md.txt would hide that text. Beside the service's files of a
// cut-off job too, the session is sent again and transcript.md stays as it was.
TEST_F(ServiceStop, ResumptionNeverHidesTheUsersOwnTranscript)
{
    const fs::path own = env->root() / "library-own" / "05.03.2024-16.00-recorded-own";
    const fs::path cut = own.parent_path() / "05.03.2024-16.10-recorded-cut";
    fs::remove_all(own.parent_path());
    fs::create_directories(own.parent_path());
    const std::string text = "Corrected by hand.\n";
    for (const auto& folder : {own, cut}) {
        fs::copy(shortSource, folder, fs::copy_options::recursive);
        test::writeFile(folder / "transcript.md", text);
    }
    test::writeFile(cut / "transcript.md.txt", "cut off");
    test::writeFile(cut / "transcript.json", "{}");
    const std::string ownMeta = test::readFile(own / "meta.json");
    ASSERT_EQ(SessionMetaFile::read(own).transcript.status, SessionMeta::Transcript::Status::pending);

    const auto resumed =
        test::run(test::ostrelctlPath().string() + " sessions resume --library " + shellWord(own.parent_path()));
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(resumed.out.find(own.string()), std::string::npos) << resumed.out;
    EXPECT_FALSE(fs::exists(own / "transcript.md.txt"));
    EXPECT_FALSE(fs::exists(own / "transcript.json"));
    EXPECT_EQ(test::readFile(own / "meta.json"), ownMeta);
    EXPECT_EQ(test::readFile(own / "transcript.md"), text);

    EXPECT_NE(resumed.out.find("reply " + cut.string() + " ok"), std::string::npos) << resumed.out;
    EXPECT_EQ(SessionMetaFile::read(cut).transcript.status, SessionMeta::Transcript::Status::ready);
    EXPECT_NE(test::readFile(cut / "transcript.md.txt"), "cut off");
    EXPECT_EQ(test::readFile(cut / "transcript.md"), text);
    stopServices();
}

// Killed between its transcripts and meta.json (a crash, the OOM killer),
// twice: the transcripts lie beside a pending meta.json. The work on the
// audio had ended, so no death is counted against the file: the application
// shows the job as interrupted each time, and the next launch sends the
// session again and it is made ready.
TEST_F(ServiceStop, AServiceKilledBetweenItsWritesLeavesASessionThatIsSentAgainAndMadeReady)
{
    const fs::path folder = shortSession("05.03.2024-16.00-recorded-killed");
    for (const char* name : {"killed-1", "killed-2"}) {
        SCOPED_TRACE(name);
        const std::string shown = killBetweenTranscriptsAndMeta(folder, name);
        ASSERT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::pending);
        EXPECT_TRUE(fs::exists(folder / "transcript.md.txt"));
        EXPECT_TRUE(fs::exists(folder / "transcript.json"));
        EXPECT_NE(shown.find(R"("notify":"transcriptInterrupted")"), std::string::npos) << shown;
        EXPECT_EQ(shown.find(R"("notify":"transcriptError")"), std::string::npos) << shown;
        EXPECT_EQ(crashesOf(folder), 0) << shown;
    }

    const auto resumed = test::run(test::ostrelctlPath().string() + " sessions resume --library "
        + shellWord(folder.parent_path()));
    EXPECT_EQ(resumed.status, 0);
    EXPECT_NE(resumed.out.find("reply " + folder.string() + " ok"), std::string::npos) << resumed.out;
    const SessionMeta meta = SessionMetaFile::read(folder);
    EXPECT_EQ(meta.transcript.status, SessionMeta::Transcript::Status::ready);
    EXPECT_TRUE(meta.transcript.completedAt.has_value());
    EXPECT_EQ(crashesOf(folder), 0);
    stopServices();
}

// A file that kills the service as its audio is first read is counted every
// time: the service tells the application it is at work on the file before
// it reads a byte of it, and that word is out before the read.
TEST_F(ServiceStop, AServiceThatDiesAtItsFirstAudioReadIsCountedEveryTime)
{
    for (const char* name : {"first-read-1", "first-read-2", "first-read-3", "first-read-4"}) {
        SCOPED_TRACE(name);
        const fs::path folder = shortSession(std::string("05.03.2024-16.20-recorded-") + name);
        const std::string shown = crashAtFirstAudioRead(folder, name);
        EXPECT_NE(shown.find(R"("notify":"transcriptInterrupted")"), std::string::npos) << shown;
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::pending);
        EXPECT_EQ(crashesOf(folder), 1) << shown;
    }
    stopServices();
}

// A session whose job the service dies in twice is failed with a reason the
// user reads (banner and status), not sent at every launch; re-transcription
// from the menu may still try it.
TEST_F(ServiceStop, ASessionTheServiceDiesInTwiceIsMarkedFailedWithAReadableReason)
{
    const fs::path folder = shortSession("05.03.2024-16.30-recorded-crashes");
    const std::string first = crashAtFirstAudioRead(folder, "crash-1");
    EXPECT_NE(first.find(R"("notify":"transcriptInterrupted")"), std::string::npos) << first;
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::pending);
    EXPECT_EQ(crashesOf(folder), 1);

    const std::string second = crashAtFirstAudioRead(folder, "crash-2");
    EXPECT_EQ(second.find(R"("notify":"transcriptInterrupted")"), std::string::npos) << second;
    EXPECT_NE(second.find(R"("notify":"transcriptError")"), std::string::npos) << second;
    EXPECT_NE(second.find("This recording stopped the transcription service."), std::string::npos) << second;
    const SessionMeta failed = SessionMetaFile::read(folder);
    EXPECT_EQ(failed.transcript.status, SessionMeta::Transcript::Status::failed);
    EXPECT_EQ(failed.transcript.error, std::optional<std::string>("service.crashed"));
    EXPECT_EQ(crashesOf(folder), 0) << "a session that ended keeps no entry";

    // Not resumed any more; the menu's re-transcription still sends it.
    ASSERT_EQ(test::run(test::ostrelctlPath().string() + " eula accept > /dev/null").status, 0);
    const auto resumed = test::run(test::ostrelctlPath().string() + " sessions resume --library "
        + shellWord(folder.parent_path()));
    EXPECT_EQ(resumed.out.find("send " + folder.string()), std::string::npos) << resumed.out;
    const auto again = test::run(test::ostrelctlPath().string() + " sessions retranscribe --library "
        + shellWord(folder.parent_path()) + " " + shellWord(folder));
    EXPECT_NE(again.out.find("reply " + folder.string() + " ok"), std::string::npos) << again.out;
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::ready);
    stopServices();
}

// No service could be reached when the launch resumed a session (one not up
// yet, a cold start slower than the client waits): the session waits, and
// once a service answers it is sent again and transcribed in the same run,
// not at the next launch.
TEST_F(ServiceStop, ASessionNoServiceWasReachedForIsTranscribedInTheSameRun)
{
    // The whole round of asks of the service: a guard, not a timing goal.
    constexpr auto resendLimit = 900s;
    const fs::path folder = shortSession("05.03.2024-17.30-recorded-unreachable");
    stopServices();
    const std::string appOut = (env->root() / "app-unreachable.out").string();
    env->set("OSTREL_SERVICE_EXEC", "/bin/false"); // nothing comes up on the client's own start
    test::Child app({test::ostrelctlPath().string(), "sessions", "resume", "--library", folder.parent_path().string()},
                    appOut);
    env->set("OSTREL_SERVICE_EXEC", OSTREL_SERVICE_PROGRAM);
    ASSERT_TRUE(test::eventually(
        [&] { return test::readFile(appOut).find("reply " + folder.string() + " resend") != std::string::npos; },
        stopLimit))
        << test::readFile(appOut);
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::pending);

    auto service = startService("service-unreachable.out");
    EXPECT_EQ(app.wait(resendLimit), 0);
    const std::string shown = test::readFile(appOut);
    EXPECT_EQ(occurrences(shown, "send " + folder.string()), 2u) << shown;
    EXPECT_NE(shown.find("reply " + folder.string() + " ok"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("resends given up"), std::string::npos) << shown;
    const SessionMeta meta = SessionMetaFile::read(folder);
    EXPECT_EQ(meta.transcript.status, SessionMeta::Transcript::Status::ready);
    EXPECT_TRUE(fs::exists(folder / "transcript.md.txt"));
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(stopLimit), 0);
}

// The service dies as it opens the first of two imported files: the import
// says what became of each file and exits 1, as a file was not transcribed.
// The first stays pending for the next launch; the second, queued behind it
// or sent after the death, is left pending too or transcribed by a new service.
TEST_F(ServiceStop, AnImportTheServiceDiesOnSaysWhatBecameOfEachFile)
{
    const std::string ctl = test::ostrelctlPath().string();
    ASSERT_EQ(test::run(ctl + " eula accept > /dev/null").status, 0);
    const fs::path first = work / "import-first.m4a";
    const fs::path second = work / "import-second.m4a";
    for (const auto& file : {first, second})
        fs::copy_file(shortSource / "source.m4a", file, fs::copy_options::overwrite_existing);
    const fs::path into = env->root() / "library-import-crash";
    fs::remove_all(into);

    stopServices();
    env->set("OSTREL_TEST_CRASH_AT_AUDIO", "1");
    auto service = startService("service-import-crash.out");
    env->set("OSTREL_TEST_CRASH_AT_AUDIO", std::nullopt);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(socket); }, stopLimit));
    const auto imported = test::run(ctl + " import " + shellWord(first) + " " + shellWord(second) + " --library "
                                    + shellWord(into) + " --duplicate add");
    EXPECT_EQ(service->wait(stopLimit), -1);
    EXPECT_EQ(imported.status, 1) << imported.out;

    std::map<std::string, fs::path> folders; // by the imported file's name
    for (const auto& entry : fs::directory_iterator(into))
        folders[SessionMetaFile::read(entry.path()).source.originalFilename.value_or("")] = entry.path();
    ASSERT_TRUE(folders.contains(first.filename().string()) && folders.contains(second.filename().string()))
        << imported.out;
    for (const auto& [name, folder] : folders)
        EXPECT_EQ(occurrences(imported.out, "finished " + folder.string() + " "), 1u) << name << "\n" << imported.out;
    const fs::path died = folders[first.filename().string()];
    EXPECT_EQ(SessionMetaFile::read(died).transcript.status, SessionMeta::Transcript::Status::pending);
    EXPECT_NE(imported.out.find("finished " + died.string()
                                + " interrupted: the service ended, the session stays pending\n"),
              std::string::npos)
        << imported.out;
    const fs::path next = folders[second.filename().string()];
    if (SessionMetaFile::read(next).transcript.status == SessionMeta::Transcript::Status::ready) {
        EXPECT_NE(imported.out.find("finished " + next.string() + " ok\n"), std::string::npos) << imported.out;
    }
    stopServices();
}

// The service waits for memory (its gate holds the job) and ends without
// ever reporting the wait's end: killed as the OOM killer does, or stopped.
// The application's wait ends with the job, which stays pending.
TEST_F(ServiceStop, AMemoryWaitEndsWhenTheServiceThatWaitsEnds)
{
    const std::pair<int, const char*> ends[] = {{SIGKILL, "sigkill"}, {SIGTERM, "sigterm"}};
    for (const auto& [signal, name] : ends) {
        SCOPED_TRACE(name);
        const fs::path folder = freshSession(std::string("05.03.2024-16.00-memory-") + name);
        auto [service, app, appOut] = jobWaitingForMemory(folder, std::string("memory-") + name);
        if (!service)
            GTEST_SKIP() << "needs root and mount namespaces to show the service little memory";
        ASSERT_TRUE(app);

        service->signal(signal);
        EXPECT_EQ(service->wait(stopLimit), signal == SIGKILL ? -1 : 0);
        EXPECT_EQ(app->wait(stopLimit), 0);
        const std::string shown = test::readFile(appOut);
        EXPECT_NE(shown.find(R"("notify":"transcriptInterrupted")"), std::string::npos) << shown;
        EXPECT_EQ(lastStatus(shown), "idle") << shown;
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::pending);
    }
}

// The service killed while its job only waits for free memory (the OOM
// killer picks it exactly then), twice in a row: that is no crash of the
// file. The session stays pending with no death counted against it, and once
// memory is free the next launch sends it again and it is made ready.
TEST_F(ServiceStop, AServiceKilledWhileItsJobWaitsForMemoryCountsNothingAgainstTheSession)
{
    const fs::path folder = shortSession("05.03.2024-17.00-recorded-memory-kills");
    for (const char* name : {"memory-kill-1", "memory-kill-2"}) {
        SCOPED_TRACE(name);
        stopServices();
        auto [service, app, appOut] = jobWaitingForMemory(folder, name);
        if (!service)
            GTEST_SKIP() << "needs root and mount namespaces to show the service little memory";
        ASSERT_TRUE(app);
        service->signal(SIGKILL);
        EXPECT_EQ(service->wait(stopLimit), -1);
        EXPECT_EQ(app->wait(stopLimit), 0);
        const std::string shown = test::readFile(appOut);
        EXPECT_NE(shown.find(R"("notify":"transcriptInterrupted")"), std::string::npos) << shown;
        EXPECT_EQ(shown.find(R"("notify":"transcriptError")"), std::string::npos) << shown;
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::pending);
        EXPECT_EQ(crashesOf(folder), 0) << shown;
    }

    const auto resumed = test::run(test::ostrelctlPath().string() + " sessions resume --library "
        + shellWord(folder.parent_path()));
    EXPECT_EQ(resumed.status, 0);
    EXPECT_NE(resumed.out.find("reply " + folder.string() + " ok"), std::string::npos) << resumed.out;
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::ready);
    stopServices();
}

// A text file named as audio, an empty file and a cut MP3, dropped on the real service:
// the user is told why in the interface's language, in the system's words
// (never the decoder's, never that a model failed); meta.json records the
// reply's code, the reason's word and the decoder's text. Two empty files
// are not taken for the same recording.
TEST_F(ServiceStop, AFileThatIsNotAudioIsToldWhyInTheInterfacesLanguage)
{
    fs::remove(socket);
    auto service = startService("service-not-audio.out");
    ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
    ASSERT_EQ(test::run(test::ostrelctlPath().string() + " eula accept").status, 0);
    struct Row {
        const char* name;
        std::string bytes;
        std::string word;
        std::string raw;
        std::map<std::string, std::string> shown;
    };
    // An MP3 cut after 200 bytes: its name and first bytes say MP3, no whole frame is left.
    mustRun("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 -ac 1 -c:a libmp3lame "
            + shellWord(work / "whole.mp3"));
    const std::string cutMp3 = test::readFile(work / "whole.mp3").substr(0, 200);
    const Row rows[] = {
        {"notes.wav", "this is a text file, not audio\n", "not_audio", "Invalid data found when processing input",
         {{"en", "The file is not an audio or video file."}, {"ru", "Это не аудио- и не видеофайл."}}},
        {"empty.mp3", "", "empty", "the file is empty", {{"en", "The file is empty."}, {"ru", "Файл пуст."}}},
        {"cut.mp3", cutMp3, "damaged", "Invalid argument",
         {{"en", "The file is damaged: its audio could not be read."},
          {"ru", "Файл повреждён: звук из него прочитать не удалось."}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path dropped = work / row.name;
        test::writeFile(dropped, row.bytes);
        const fs::path into = work / (std::string(row.name) + "-library");
        const auto imported = test::run(test::ostrelctlPath().string() + " import " + shellWord(dropped)
                                        + " --library " + shellWord(into) + " --duplicate add");
        EXPECT_EQ(imported.status, 1) << imported.out;
        ASSERT_TRUE(fs::exists(into));
        const fs::path folder = fs::directory_iterator(into)->path();
        EXPECT_NE(imported.out.find("finished " + folder.string() + " error audio.unreadable." + row.word + "\n"),
                  std::string::npos)
            << imported.out;
        const SessionMeta meta = SessionMetaFile::read(folder);
        EXPECT_EQ(meta.transcript.status, SessionMeta::Transcript::Status::failed);
        const std::string source = "source" + fs::path(row.name).extension().string();
        EXPECT_EQ(meta.transcript.error.value_or(""), "audio.unreadable: " + row.word + ": " + source + ": " + row.raw);

        // A second file with the same bytes: the duplicate question only for
        // a file with content.
        const fs::path twin = work / ("twin-" + std::string(row.name));
        test::writeFile(twin, row.bytes);
        const auto again = test::run(test::ostrelctlPath().string() + " import " + shellWord(twin) + " --library "
                                     + shellWord(into) + " --duplicate cancel");
        EXPECT_EQ(again.out.find("alert alert.duplicate.title") != std::string::npos, !row.bytes.empty()) << again.out;

        // What the application shows for it, banner and status, in each language.
        for (const auto& [locale, text] : row.shown) {
            SCOPED_TRACE(locale);
            const std::string appOut = (env->root() / ("app-" + std::string(row.name) + "-" + locale + ".out")).string();
            test::Child app({test::ostrelctlPath().string(), "app", "transcribe", "--locale", locale,
                             "dropped:" + folder.string()},
                            appOut);
            EXPECT_EQ(app.wait(stopLimit), 0);
            const std::string shown = test::readFile(appOut);
            EXPECT_NE(shown.find(R"("message":")" + text + "\""), std::string::npos) << shown;
            EXPECT_EQ(lastStatus(shown), "error:" + text) << shown;
            EXPECT_EQ(shown.find("model could not be loaded"), std::string::npos) << shown;
            EXPECT_EQ(shown.find(row.raw), std::string::npos) << shown;
        }
    }
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(stopLimit), 0);
}

// The user's own cancel still ends the job as cancelled, in meta.json too.
TEST_F(ServiceStop, TheUsersCancelIsStillRecorded)
{
    const fs::path folder = freshSession("05.03.2024-15.00-recorded-cancelled");
    fs::remove(socket);
    auto service = startService("service-cancel.out");
    ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
    const size_t startsBefore = occurrences(log(), "pipeline: start");
    const std::string appOut = (env->root() / "app-cancel.out").string();
    test::Child app({test::ostrelctlPath().string(), "app", "transcribe", "recorded:" + folder.string()}, appOut);
    ASSERT_TRUE(test::eventually([&] { return occurrences(log(), "pipeline: start") > startsBefore; }, stopLimit));
    EXPECT_EQ(test::run(test::ostrelctlPath().string() + " cancel").status, 0);
    EXPECT_EQ(app.wait(stopLimit), 0);
    const SessionMeta meta = SessionMetaFile::read(folder);
    EXPECT_EQ(meta.transcript.status, SessionMeta::Transcript::Status::failed);
    EXPECT_EQ(meta.transcript.error, std::optional<std::string>("transcription.cancelled"));
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(stopLimit), 0);
}

// The user's cancel sticks whenever it came: a job running, one queued behind
// it and one waiting for memory are each recorded cancelled, and the next
// launch's resumption sends none of them again.
class ServiceCancel : public ServiceStop {
protected:
    // A pending session with the long call's audio, in a library of its own.
    fs::path sessionIn(const fs::path& libraryRoot, const std::string& name)
    {
        const fs::path folder = libraryRoot / name;
        fs::create_directories(libraryRoot);
        fs::copy(longSource, folder, fs::copy_options::recursive);
        return folder;
    }

    std::unique_ptr<test::Child> transcribing(const fs::path& folder, const std::string& output)
    {
        return std::make_unique<test::Child>(
            std::vector<std::string>{test::ostrelctlPath().string(), "app", "transcribe", "recorded:" + folder.string()},
            (env->root() / output).string());
    }

    static void expectRecordedCancelled(const std::vector<fs::path>& folders)
    {
        for (const auto& folder : folders) {
            SCOPED_TRACE(folder.filename().string());
            const SessionMeta meta = SessionMetaFile::read(folder);
            EXPECT_EQ(meta.transcript.status, SessionMeta::Transcript::Status::failed);
            EXPECT_EQ(meta.transcript.error, std::optional<std::string>("transcription.cancelled"));
        }
        const auto resumed = test::run(test::ostrelctlPath().string() + " sessions resume --library "
                                       + shellWord(folders.front().parent_path()));
        EXPECT_EQ(resumed.status, 0);
        for (const auto& folder : folders)
            EXPECT_EQ(resumed.out.find("send " + folder.string()), std::string::npos) << resumed.out;
    }
};

TEST_F(ServiceCancel, AJobQueuedBehindAnotherIsRecordedCancelled)
{
    const fs::path root = env->root() / "library-cancel-queued";
    fs::remove_all(root);
    const fs::path running = sessionIn(root, "05.03.2024-15.30-recorded-running");
    const fs::path queued = sessionIn(root, "05.03.2024-15.40-recorded-queued");
    stopServices();
    auto service = startService("service-cancel-queued.out");
    ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
    const size_t startsBefore = occurrences(log(), "pipeline: start");
    auto first = transcribing(running, "app-cancel-running.out");
    ASSERT_TRUE(test::eventually([&] { return occurrences(log(), "pipeline: start") > startsBefore; }, stopLimit));
    auto second = transcribing(queued, "app-cancel-queued.out");
    const std::string queuedLine = "queue: job " + queued.filename().string() + " queued (1 ahead)";
    ASSERT_TRUE(test::eventually([&] { return log().find(queuedLine) != std::string::npos; }, stopLimit));
    EXPECT_EQ(test::run(test::ostrelctlPath().string() + " cancel").status, 0);
    // The running job ends at its next step, which can take long on a busy
    // machine: the wait follows the service's log while it is at work.
    EXPECT_EQ(endOf(*first), 0);
    EXPECT_EQ(endOf(*second), 0);
    expectRecordedCancelled({running, queued});
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(stopLimit), 0);
}

TEST_F(ServiceCancel, AJobWaitingForMemoryIsRecordedCancelled)
{
    const fs::path root = env->root() / "library-cancel-memory";
    fs::remove_all(root);
    const fs::path folder = sessionIn(root, "05.03.2024-15.50-recorded-memory");
    stopServices();
    auto [service, app, appOut] = jobWaitingForMemory(folder, "cancel-memory");
    if (!service)
        GTEST_SKIP() << "needs root and mount namespaces to show the service little memory";
    ASSERT_TRUE(app);
    EXPECT_EQ(test::run(test::ostrelctlPath().string() + " cancel").status, 0);
    EXPECT_EQ(app->wait(stopLimit), 0);
    EXPECT_EQ(lastStatus(test::readFile(appOut)), "idle");
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(stopLimit), 0);
    expectRecordedCancelled({folder});
}


// The application quits (or relaunches for an update or a language) while
// the service transcribes its sessions, and opens again before that job has
// ended: the service goes on with the job it had, and the new launch's
// resumption follows it (its progress, memory wait and end) instead of
// transcribing the same session a second time.
class ServiceReopen : public ServiceStop {
protected:
    // A service whose jobs stay at work on their audio until released.
    std::unique_ptr<test::Child> startServiceHoldingJobs(const std::string& output)
    {
        fs::create_directories(released());
        env->set("OSTREL_TEST_HOLD_JOBS", released().string());
        auto service = startService(output);
        env->set("OSTREL_TEST_HOLD_JOBS", std::nullopt);
        return service;
    }
    static fs::path released() { return env->root() / "released"; }
    static void release(const fs::path& folder) { test::writeFile(released() / folder.filename(), ""); }

    // The application sending `folders` in this order, as a finished
    // recording is sent; it quits once the service holds the last of them.
    std::unique_ptr<test::Child> appSending(const std::vector<fs::path>& folders, const std::string& output)
    {
        std::vector<std::string> argv{test::ostrelctlPath().string(), "app", "transcribe", "--locale", "en"};
        for (const auto& folder : folders)
            argv.push_back("recorded:" + folder.string());
        return std::make_unique<test::Child>(argv, (env->root() / output).string());
    }
    static void quit(test::Child& app)
    {
        app.signal(SIGTERM);
        EXPECT_TRUE(app.wait(stopLimit).has_value());
    }

    std::unique_ptr<test::Child> resumption(const fs::path& libraryRoot, const std::string& output)
    {
        return std::make_unique<test::Child>(
            std::vector<std::string>{test::ostrelctlPath().string(), "sessions", "resume", "--library",
                                     libraryRoot.string()},
            (env->root() / output).string());
    }

    static size_t pipelineStarts(const fs::path& folder)
    {
        return occurrences(log(), "pipeline: start recorded " + folder.filename().string() + " ");
    }
    // Once the service took the second request for `folder`: whether it
    // follows the job it holds (else it was queued as a job of its own).
    static bool secondRequestFollows(const fs::path& folder)
    {
        const std::string job = "queue: job " + folder.filename().string() + " ";
        // Behind a resumption that waits for the job it follows, as long as
        // the service is at work.
        EXPECT_TRUE(test::eventuallyWhileProgressing([&] { return occurrences(log(), job) >= 2; },
                                                     [] { return test::fileSizeOr0(logFile()); }))
            << "the second request never reached the service";
        return log().find(job + "follows the same session's job") != std::string::npos;
    }
};

// Waits for a reader of one file to be done with it (a read that closes).
class ReadWatch {
public:
    explicit ReadWatch(const fs::path& file)
        : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, file.c_str(), IN_CLOSE_NOWRITE), 0);
    }
    ~ReadWatch() { ::close(fd_); }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;
    bool awaitRead(std::chrono::milliseconds limit)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(limit.count())) <= 0)
            return false;
        alignas(inotify_event) char buffer[4096];
        return ::read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
};

TEST_F(ServiceReopen, AReopenedApplicationFollowsTheJobItsLastRunLeftRunning)
{
    const fs::path folder = shortSession("05.03.2024-18.00-recorded-reopened");
    stopServices();
    auto service = startServiceHoldingJobs("service-reopened.out");
    ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
    const size_t startsBefore = pipelineStarts(folder);
    auto app = appSending({folder}, "app-reopened.out");
    ASSERT_TRUE(test::eventually([&] { return pipelineStarts(folder) > startsBefore; }, stopLimit))
        << "the job never started";
    quit(*app);

    auto resumed = resumption(folder.parent_path(), "resume-reopened.out");
    EXPECT_TRUE(secondRequestFollows(folder)) << log();
    release(folder);
    EXPECT_EQ(resumed->wait(stopLimit), 0);
    const std::string shown = test::readFile(env->root() / "resume-reopened.out");
    EXPECT_NE(shown.find("reply " + folder.string() + " ok"), std::string::npos) << shown;
    EXPECT_EQ(pipelineStarts(folder), startsBefore + 1) << "transcribed twice:\n" << log();
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::ready);
    EXPECT_EQ(crashesOf(folder), 0);
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(stopLimit), 0);
}

// Two sessions the service holds, the second of the library's listing running
// and the first queued behind it when the application quits. The new launch's
// resumption follows the first and, while it waits, reads the second as
// pending; that job ends, and the user edits its transcript, before the
// resumption sends it: the service answers with the end it has and writes
// nothing over the edit.
TEST_F(ServiceReopen, ASessionEndedWhileTheResumptionWaitedIsNotWrittenAgain)
{
    const fs::path root = env->root() / "library-reopen-two";
    fs::remove_all(root);
    fs::create_directories(root);
    for (const char* name : {"05.03.2024-18.10-recorded-a", "05.03.2024-18.20-recorded-b"})
        fs::copy(shortSource, root / name, fs::copy_options::recursive);
    std::vector<fs::path> listed; // the order the resumption walks them in
    for (const auto& entry : fs::directory_iterator(root))
        listed.push_back(entry.path());
    ASSERT_EQ(listed.size(), 2u);
    const fs::path& queued = listed[0];
    const fs::path& running = listed[1];

    stopServices();
    auto service = startServiceHoldingJobs("service-reopen-two.out");
    ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
    auto app = appSending({running, queued}, "app-reopen-two.out");
    const std::string queuedLine = "queue: job " + queued.filename().string() + " queued (1 ahead)";
    ASSERT_TRUE(test::eventually([&] { return log().find(queuedLine) != std::string::npos; }, stopLimit));
    quit(*app);

    ReadWatch readAhead(running / "meta.json");
    auto resumed = resumption(root, "resume-reopen-two.out");
    EXPECT_TRUE(secondRequestFollows(queued)) << log();
    ASSERT_TRUE(readAhead.awaitRead(stopLimit)) << "the resumption never looked at the running session";
    release(running);
    ASSERT_TRUE(test::eventually(
        [&] { return log().find("pipeline: DONE " + running.filename().string()) != std::string::npos; }, stopLimit));
    const std::string edited = "Corrected by hand once it was ready.\n";
    test::writeFile(running / "transcript.md.txt", edited);
    release(queued);

    EXPECT_EQ(resumed->wait(stopLimit), 0);
    const std::string shown = test::readFile(env->root() / "resume-reopen-two.out");
    for (const auto& folder : {queued, running}) {
        SCOPED_TRACE(folder.filename().string());
        EXPECT_NE(shown.find("reply " + folder.string() + " ok"), std::string::npos) << shown;
        EXPECT_EQ(pipelineStarts(folder), 1u) << log();
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::ready);
    }
    EXPECT_EQ(test::readFile(running / "transcript.md.txt"), edited);
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(stopLimit), 0);
}

// The job the last launch left waits for memory: the new launch hears that
// wait (not "Transcribing 0 of 1 (0%)" behind a wait no application hears
// about), and the user's cancel ends it for both.
TEST_F(ServiceReopen, AReopenedApplicationHearsTheMemoryWaitOfTheJobItFollows)
{
    const fs::path folder = shortSession("05.03.2024-18.30-recorded-reopened-memory");
    stopServices();
    auto [service, app, appOut] = jobWaitingForMemory(folder, "reopened-memory");
    if (!service)
        GTEST_SKIP() << "needs root and mount namespaces to show the service little memory";
    ASSERT_TRUE(app);
    quit(*app);

    auto resumed = resumption(folder.parent_path(), "resume-reopened-memory.out");
    const fs::path shownFile = env->root() / "resume-reopened-memory.out";
    ASSERT_TRUE(secondRequestFollows(folder)) << log();
    EXPECT_TRUE(test::eventually(
        [&] { return test::readFile(shownFile).find("memory wait") != std::string::npos; }, stopLimit))
        << test::readFile(shownFile);
    EXPECT_EQ(test::run(test::ostrelctlPath().string() + " cancel").status, 0);
    EXPECT_EQ(resumed->wait(stopLimit), 0);
    EXPECT_EQ(pipelineStarts(folder), 0u);
    const SessionMeta meta = SessionMetaFile::read(folder);
    EXPECT_EQ(meta.transcript.status, SessionMeta::Transcript::Status::failed);
    EXPECT_EQ(meta.transcript.error, std::optional<std::string>("transcription.cancelled"));
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(stopLimit), 0);
}

} // namespace
