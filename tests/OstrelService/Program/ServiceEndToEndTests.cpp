// OstrelService end to end: a stereo session made from tones (microphone) and
// espeak-ng speech (far side), generated model packs, the real program started
// as a child, and the real client over its socket.
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "ServiceStarting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The shell's raw status from std::system must be exactly 0, so a nonzero exit or a death by
// signal fails, with the command in the message.
void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Single quotes keep a temporary path with spaces as one shell word.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Every member is static and set once per suite: all tests share one session folder and one
// running service, and test G waits for that service's idle exit after the tests before it have
// closed their clients.
class ServiceEndToEnd : public ::testing::Test {
protected:
    // Allocated in SetUpTestSuite and deleted in TearDownTestSuite, so the temporary tree and
    // variables outlive each single test.
    static inline test::TempEnvironment* env = nullptr;
    static inline fs::path session, media, socket;
    // Stays -1 until the fork, and G sets it back to -1 once it has reaped the process, so
    // teardown never signals a reaped pid.
    static inline pid_t service = -1;

    static void SetUpTestSuite()
    {
        env = new test::TempEnvironment();
        const fs::path root = env->root();
        socket = root / "run" / "service.sock";
        env->set("OSTREL_SERVICE_SOCKET", socket.string());
        // Three seconds is the idle delay that test G waits out after the last client leaves.
        env->set("OSTREL_SERVICE_EXIT_SECONDS", "3");
        env->set("OSTREL_WHISPER_THREADS", "1");
        const fs::path models = root / "home/.local/share/ostrel/models";
        const std::string src = OSTREL_SOURCE_DIR;
        // The scripted packs are made in the models folder below the temporary HOME, so the
        // service finds them without any further setting.
        run("/usr/bin/python3 " + src + "/scripts/ml/make_test_models.py gigaam " + quoted(models / "speech-ru-pack")
            + " --kind scripted > /dev/null");
        // The multilingual pack holds two empty JSON tokenizer files beside a ggml model written
        // by the script.
        fs::create_directories(models / "speech-multi-pack");
        test::writeFile(models / "speech-multi-pack/tokenizer.json", "{}");
        test::writeFile(models / "speech-multi-pack/tokenizer_config.json", "{}");
        run("/usr/bin/python3 " + src + "/scripts/ml/make_whisper_model.py "
            + quoted(models / "speech-multi-pack/ggml-model.bin") + " --scripted");

        // Microphone: tones the scripted Russian models read as "привет мир";
        // far side: speech from espeak-ng, after the tones.
        const fs::path work = root / "work";
        fs::create_directories(work);
        // The microphone track is 0.5 s each at 500, 1000 and 2000 Hz, then 3 s silenced by vol 0,
        // so 4.5 s in all.
        run("sox -n -r 16000 -c 1 -t f32 " + quoted(work / "mic.f32")
            + " synth 0.5 sine 500 : synth 0.5 sine 1000 : synth 0.5 sine 2000 : synth 3 sine 500 vol 0 2>/dev/null");
        run("espeak-ng -v en -w " + quoted(work / "far.wav") + " 'good morning, this is the far side speaking'");
        run("sox " + quoted(work / "far.wav") + " -r 16000 -c 1 -t f32 " + quoted(work / "far-speech.f32"));
        // 1.5 s of silence, as long as the three tones. Raw f32 has no header, so cat joins
        // samples and the far side's speech starts at 1.5 s.
        run("sox -n -r 16000 -c 1 -t f32 " + quoted(work / "lead.f32") + " trim 0 1.5");
        run("cat " + quoted(work / "lead.f32") + " " + quoted(work / "far-speech.f32") + " > " + quoted(work / "sys.f32"));
        const std::string ctl = test::ostrelctlPath().string();
        run(ctl + " capture encode-track " + quoted(work / "mic.f32") + " " + quoted(work / "mic.m4a") + " --rate 16000 > /dev/null");
        run(ctl + " capture encode-track " + quoted(work / "sys.f32") + " " + quoted(work / "sys.m4a") + " --rate 16000 > /dev/null");
        const std::string out = (work / "session.txt").string();
        // finalize prints the new session folder's path, which is captured in session.txt.
        run(ctl + " capture finalize " + quoted(work / "mic.m4a") + " " + quoted(work / "sys.m4a") + " "
            + quoted(root / "library") + " --min 0 > " + quoted(fs::path(out)));
        std::string folder = test::readFile(out);
        // The trailing newline or carriage return is stripped so the path names the folder itself.
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
            folder.pop_back();
        session = folder;
        media = work / "far.wav";

        // The fork comes after all files exist, so the child inherits the variables set above. If
        // exec fails, the child exits with 127.
        service = fork();
        if (service == 0) {
            execl(OSTREL_SERVICE_PROGRAM, OSTREL_SERVICE_PROGRAM, "--listen", socket.c_str(), nullptr);
            _exit(127);
        }
    }

    static void TearDownTestSuite()
    {
        // kill with signal 0 only tests that the pid still exists; the service is then killed and
        // reaped before the tree it uses is deleted.
        if (service > 0 && kill(service, 0) == 0) {
            kill(service, SIGKILL);
            waitpid(service, nullptr, 0);
        }
        delete env;
    }

    // The child may still be starting: the client waits for it while it lives.
    static std::unique_ptr<ServiceClient> client()
    {
        return std::make_unique<ServiceClient>(test::connectorWhileStarting(socket, service));
    }

    // The result is the OstrelError code, or what() for any other exception, or "" on success, so
    // each test compares one string.
    static std::string errorCode(const std::function<void()>& request)
    {
        try {
            request();
        } catch (const OstrelError& e) {
            return e.code();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(ServiceEndToEnd, A_RussianEngineWritesTheKnownTextOwnerOnly)
{
    auto c = client();
    c->transcribeRecordedSync(session.string(), "ru", "gigaam", true);
    const std::string text = test::readFile(session / "transcript.md.txt");
    EXPECT_NE(text.find("привет мир"), std::string::npos) << text;
    EXPECT_NE(test::readFile(session / "meta.json").find("\"ready\""), std::string::npos);
    for (const char* name : {"meta.json", "transcript.md.txt", "transcript.json", "source.m4a"}) {
        struct stat st {};
        ASSERT_EQ(stat((session / name).c_str(), &st), 0) << name;
        // 0600: only the owner may read or write each file the job leaves.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(ServiceEndToEnd, B_WhisperTranscribesAndRussianIsRefusedForEnglish)
{
    auto c = client();
    c->transcribeRecordedSync(session.string(), "auto", "whisper", true);
    // This transcript replaces the one test A wrote in the same session.
    EXPECT_NE(test::readFile(session / "transcript.md.txt").find("слово"), std::string::npos);
    EXPECT_EQ(errorCode([&] { c->transcribeRecordedSync(session.string(), "en", "gigaam", true); }),
              "engine.unsupported");
}

TEST_F(ServiceEndToEnd, C_StreamingImportReportsSegmentsBeforeItsReply)
{
    auto c = client();
    // The new folder sits beside the session and holds only a copy of meta.json; the audio comes
    // from far.wav.
    const fs::path imported = session.parent_path() / "imported";
    fs::create_directories(imported);
    fs::copy_file(session / "meta.json", imported / "meta.json");
    // Atomic, since the segment callback need not run on the test's thread.
    std::atomic<int> segments{0};
    c->transcribeStreamingSync(imported.string(), media.string(), "en", "whisper", true,
                               [&](const std::string& text, double start, double end) {
                                   EXPECT_FALSE(text.empty());
                                   EXPECT_LE(start, end);
                                   ++segments;
                               });
    EXPECT_GT(segments.load(), 0);
}

// How many jobs the service has queued so far, by the lines of its log.
size_t jobsQueued()
{
    // With no log yet, the count is 0.
    const fs::path log = fs::path(std::getenv("XDG_STATE_HOME")) / "ostrel/logs/ostrel.log";
    std::istringstream lines(fs::exists(log) ? test::readFile(log) : std::string());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find("queue: job ") != std::string::npos && line.find(" queued (") != std::string::npos;
    return count;
}

TEST_F(ServiceEndToEnd, D_CancelAllReachesEveryQueuedJob)
{
    auto c = client();
    const size_t before = jobsQueued();
    // Three kinds of work on the session, so three jobs: a request for work
    // the service already holds would follow that job instead.
    const std::pair<const char*, bool> asked[] = {{"en", true}, {"en", false}, {"auto", true}};
    std::vector<std::future<std::string>> outcomes;
    for (const auto& work : asked)
        outcomes.push_back(std::async(std::launch::async, [&c, work] {
            return errorCode([&] { c->transcribeRecordedSync(session.string(), work.first, "whisper", work.second); });
        }));
    // All three are queued (the first one runs).
    ASSERT_TRUE(test::eventually([&] { return jobsQueued() == before + 3; })) << "the jobs were not all queued";
    c->cancelAllSync();
    for (auto& o : outcomes)
        EXPECT_EQ(o.get(), "transcription.cancelled");
}

TEST_F(ServiceEndToEnd, E_ClientLeavingMidJobLeavesTheServiceServing)
{
    {
        auto gone = client();
        // The empty callback discards the outcome, and 200 ms gives the job time to start before
        // the client is destroyed.
        gone->transcribeRecorded(session.string(), "auto", "whisper", true, [](std::exception_ptr) {});
        std::this_thread::sleep_for(200ms);
    } // the link ends while the job runs
    auto c = client();
    EXPECT_EQ(c->pingSync(), "ok");
    // Completing a full gigaam job shows the service still runs work after the lost link.
    c->transcribeRecordedSync(session.string(), "ru", "gigaam", true);
}

// A recording cut short inside its last frame (a recorder stopped mid-write,
// a full disk, a copy cut short) is transcribed from its whole frames.
TEST_F(ServiceEndToEnd, F_ARecordingCutInsideItsLastFrameIsTranscribed)
{
    const fs::path work = env->root() / "work";
    const fs::path imported = session.parent_path() / "cut-short";
    fs::create_directories(imported);
    fs::copy_file(session / "meta.json", imported / "meta.json");
    // The microphone's tones as 16-bit stereo, two bytes short of their last frame.
    run("sox -r 16000 -c 1 -t f32 " + quoted(work / "mic.f32") + " -b 16 -c 2 " + quoted(work / "tones.wav"));
    const std::string whole = test::readFile(work / "tones.wav");
    test::writeFile(imported / "source.wav", whole.substr(0, whole.size() - 2));
    auto c = client();
    // An empty code means the streaming call returned without any exception.
    ASSERT_EQ(errorCode([&] {
                  c->transcribeStreamingSync(imported.string(), (imported / "source.wav").string(), "ru", "gigaam",
                                             false, [](const std::string&, double, double) {});
              }),
              "");
    EXPECT_NE(test::readFile(imported / "transcript.md.txt").find("привет мир"), std::string::npos);
    EXPECT_NE(test::readFile(imported / "meta.json").find("\"ready\""), std::string::npos);
}

TEST_F(ServiceEndToEnd, G_ExitsWithStatusZeroAfterTheLastClientLeft)
{
    int status = -1;
    pid_t done = 0;
    // waitpid with WNOHANG returns 0 while the child runs, so polling stops once it returns the
    // pid, or -1 on an error.
    test::eventually([&] { return (done = waitpid(service, &status, WNOHANG)) != 0; }); // jobs may still be finishing
    ASSERT_EQ(done, service) << "the service did not exit";
    // Reaped: teardown must not signal this pid again.
    service = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
