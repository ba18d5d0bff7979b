// The real service running real jobs where it may start few threads: under
// RLIMIT_NPROC from barely enough to serve to plenty, and in a pids cgroup
// (systemd's TasksMax) that other processes fill while the job runs. Each
// job ends, done or failed with a code the application puts in words, and
// the service then answers a ping and takes the next job.
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "ServiceAsUser.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: the guard against a job or a service that never ends (a job of
// the real model takes minutes on a busy machine).
constexpr auto jobLimit = std::chrono::seconds(600);
const auto limitedStopLimit = test::patience();

std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

void runOrFail(const std::string& command) { ASSERT_EQ(test::run(command).status, 0) << command; }

class ServiceThreadLimit : public ::testing::Test {
public:
    test::TempEnvironment env;
    const uid_t uid = test::unusedUid();
    test::UserTree tree{env, uid};
    fs::path session;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run the service under a user id with no other process";
        env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
        // A Russian pack whose encoder does real work (its layers run teams of
        // threads), and a stereo session of two windows on each channel (the
        // fewest that run lanes side by side; a window is cut before 30 s):
        // tones the diarizer and both channels take as speech.
        const std::string src = OSTREL_SOURCE_DIR;
        runOrFail("/usr/bin/python3 " + src + "/scripts/ml/make_test_models.py gigaam "
            + shellQuoted(ModelCatalog::modelsRoot() / ModelCatalog::spec(EngineKind::gigaam).dirName)
            + " --kind random --layers 2 --dim 256 > /dev/null");
        const fs::path work = tree.root() / "work";
        fs::create_directories(work);
        runOrFail("sox -n -r 16000 -c 1 -t f32 " + shellQuoted(work / "mic.f32") + " synth 36 sine 300-900 tremolo 3 80");
        runOrFail("sox -n -r 16000 -c 1 -t f32 " + shellQuoted(work / "sys.f32") + " synth 36 sine 1200-500 tremolo 5 60");
        const std::string ctl = test::ostrelctlPath().string();
        for (const char* track : {"mic", "sys"})
            runOrFail(ctl + " capture encode-track " + shellQuoted(work / (std::string(track) + ".f32")) + " "
                + shellQuoted(work / (std::string(track) + ".m4a")) + " --rate 16000 > /dev/null");
        const auto made = test::run(ctl + " capture finalize " + shellQuoted(work / "mic.m4a") + " " + shellQuoted(work / "sys.m4a")
                                    + " " + shellQuoted(tree.root() / "library") + " --min 0");
        ASSERT_EQ(made.status, 0);
        std::string folder = made.out;
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
            folder.pop_back();
        session = folder;
        ASSERT_TRUE(fs::exists(session / "source.m4a")) << folder;
    }

    // What a transcription job's reply says: "done", the code of a failure
    // the application words, or why it is neither.
    std::string transcribe()
    {
        const auto reply = test::replyAs(tree.socket(), uid, ServiceWire::Method::transcribeRecorded,
                                         nlohmann::json::array({session.string(), "ru", "gigaam", true}), jobLimit);
        if (!reply)
            return "no reply (the link ended or the job never did)";
        const auto text = ServiceWire::member<std::string>(*reply, "r");
        if (!text)
            return fs::exists(session / "transcript.json") ? "done" : "done without a transcript";
        // A shortage has its own code; a model that failed to load is no
        // outcome of a thread limit.
        if (const auto error = OstrelError::fromReplyCode(*text);
            error && error->kind() != OstrelError::Case::transcriptionModelLoad)
            return "failed: " + *text;
        return "failed with a text the application cannot word: " + *text;
    }
};

// The status of the child when it has ended.
std::optional<int> endedStatus(pid_t child)
{
    int raw = 0;
    if (waitpid(child, &raw, WNOHANG) != child)
        return std::nullopt;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// A job, a ping, the next job, and a clean stop, with the service started
// under `limits`; `beforeTheJob` happens once the service listens, and what
// it answers is kept until the service stops; `whileTheJobRuns` happens
// while the first job runs, and what it answers once that job has ended.
// Answers the first job's outcome, "ended at start-up" when the limit left
// too little to serve (and the service said why).
std::string jobPingJob(ServiceThreadLimit& test, test::UserTree& tree, uid_t uid, const test::ServiceLimits& limits,
                       const std::function<std::function<void()>()>& whileTheJobRuns = {},
                       const std::function<std::shared_ptr<void>()>& beforeTheJob = {})
{
    const fs::path logFile = Paths::logsDir() / "ostrel.log";
    fs::remove(tree.socket());
    fs::remove(tree.socket().string() + ".lock");
    fs::create_directories(logFile.parent_path());
    test::writeFile(logFile, "");
    tree.handOver();
    const pid_t service = test::startServiceAs(tree, uid, limits);
    EXPECT_GT(service, 0);
    std::optional<int> status;
    test::eventually([&] {
        status = endedStatus(service);
        return status || test::readFile(logFile).find("listening") != std::string::npos;
    }, limitedStopLimit);
    if (status) {
        const std::string log = test::readFile(logFile);
        EXPECT_TRUE(*status == 1 && log.find("service agent: cannot start: ") != std::string::npos)
            << "status " << *status << "; log:\n" << log;
        return "ended at start-up";
    }
    const std::shared_ptr<void> keptThroughTheJobs = beforeTheJob ? beforeTheJob() : nullptr;
    std::string first;
    {
        std::thread job([&] { first = test.transcribe(); });
        const auto afterTheJob = whileTheJobRuns ? whileTheJobRuns() : std::function<void()>();
        job.join();
        if (afterTheJob)
            afterTheJob();
    }
    status = endedStatus(service);
    EXPECT_FALSE(status) << "the service ended (status " << status.value_or(0) << "); log:\n" << test::readFile(logFile);
    if (!status) {
        EXPECT_TRUE(first == "done" || first.starts_with("failed: ")) << first << "; log:\n" << test::readFile(logFile);
        EXPECT_TRUE(test::answersPingAs(tree.socket(), uid))
            << "no answer to a ping after the job; log:\n" << test::readFile(logFile);
        const std::string second = test.transcribe();
        EXPECT_TRUE(second == "done" || second.starts_with("failed: "))
            << "the next job: " << second << "; log:\n" << test::readFile(logFile);
        kill(service, SIGTERM);
        test::eventually([&] { return (status = endedStatus(service)).has_value(); }, limitedStopLimit);
        EXPECT_EQ(status, 0);
    }
    if (!status) {
        kill(service, SIGKILL);
        waitpid(service, nullptr, 0);
    }
    return first;
}

// From barely enough threads to serve a link to plenty, on three CPUs: the
// job runs with fewer lanes and threads, down to none beside its own, and
// never ends the service or waits for ever.
TEST_F(ServiceThreadLimit, UnderRlimitNprocEveryJobEndsAndTheServiceServesTheNext)
{
    std::set<std::string> outcomes;
    for (const long threads : {9L, 10L, 11L, 12L, 13L, 14L, 15L, 16L, 17L, 18L, 20L, 24L, 40L}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string first = jobPingJob(*this, tree, uid, {threads, 3, std::nullopt});
        outcomes.insert(first);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Where a job can run at all, it ran.
    EXPECT_TRUE(outcomes.count("done")) << ::testing::PrintToString(outcomes);
}

// The links an idle application keeps open take threads of the service's
// own: with eight of them open (16 of the service's threads), under limits
// from just above what takes the job's link to what runs the job, a job
// whose engines cannot start their threads is told so (transcription.threads),
// never that memory ran out; the service still serves the next job.
TEST_F(ServiceThreadLimit, WithEightLinksOpenAThreadShortageIsToldAsOne)
{
    std::set<std::string> outcomes;
    for (const long threads : {27L, 28L, 29L, 30L, 31L}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        int held = 0;
        const std::string first = jobPingJob(*this, tree, uid, {threads, 3, std::nullopt}, {}, [&] {
            auto links = std::make_shared<test::HeldLinks>(tree.socket(), uid, 8);
            held = links->held();
            return links;
        });
        SCOPED_TRACE(std::to_string(held) + " links held");
        EXPECT_TRUE(first == "done" || first == "failed: transcription.threads" || first == "ended at start-up")
            << first;
        outcomes.insert(first);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // The limit was met where it matters: some job could not start its threads.
    EXPECT_TRUE(outcomes.count("failed: transcription.threads")) << ::testing::PrintToString(outcomes);
}

// A folder of the pids controller (v2, else v1) for a cgroup of the test's
// own; none where cgroups cannot be made.
std::optional<fs::path> makePidsCgroup()
{
    const std::string name = "ostrel-test-" + std::to_string(getpid());
    for (const fs::path& base : {fs::path("/sys/fs/cgroup"), fs::path("/sys/fs/cgroup/pids")}) {
        if (!fs::exists(base / "cgroup.procs"))
            continue;
        std::error_code error;
        if (fs::create_directory(base / name, error) && fs::exists(base / name / "pids.max"))
            return base / name;
        fs::remove(base / name, error);
    }
    return std::nullopt;
}

// Room that runs out during a job: the service's cgroup (TasksMax) has room
// at the start, then other processes take all of it while the job runs,
// and give it back before the ping.
TEST_F(ServiceThreadLimit, WhenOtherProcessesFillItsCgroupTheJobStillEnds)
{
    const auto cgroup = makePidsCgroup();
    if (!cgroup)
        GTEST_SKIP() << "no pids cgroup can be made here";
    struct Removal {
        fs::path folder;
        ~Removal()
        {
            std::error_code ignored;
            fs::remove(folder, ignored);
        }
    } removal{*cgroup};
    for (const long most : {24L, 40L}) {
        SCOPED_TRACE(std::to_string(most) + " tasks in the cgroup");
        test::writeFile(*cgroup / "pids.max", std::to_string(most));
        const auto fill = [&] {
            // Stoppable fillers joined to the cgroup until it is full.
            std::vector<pid_t> fillers;
            const std::string procs = (*cgroup / "cgroup.procs").string();
            for (int i = 0; i < most; ++i) {
                int ready[2];
                if (::pipe(ready) != 0)
                    break;
                const pid_t filler = fork();
                if (filler == 0) {
                    // Only the kernel is called: the test has other threads.
                    ::close(ready[0]);
                    const int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0 || ::write(fd, "0", 1) != 1)
                        _exit(1);
                    (void)::write(ready[1], "x", 1);
                    ::pause();
                    _exit(0);
                }
                ::close(ready[1]);
                char byte = 0;
                const bool joined = filler > 0 && ::read(ready[0], &byte, 1) == 1;
                ::close(ready[0]);
                if (filler > 0)
                    fillers.push_back(filler);
                if (!joined)
                    break;
                std::ifstream current(*cgroup / "pids.current");
                long count = 0;
                if (current >> count && count >= most)
                    break;
            }
            return fillers;
        };
        const std::string first = jobPingJob(*this, tree, uid, {std::nullopt, 3, *cgroup}, [&] {
            // Held while the first job runs, given back before the ping.
            return [fillers = fill()] {
                for (const pid_t filler : fillers) {
                    kill(filler, SIGKILL);
                    waitpid(filler, nullptr, 0);
                }
            };
        });
        EXPECT_TRUE(first == "done" || first.starts_with("failed: ")) << first;
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
