// The real service stopped with a job under way, by every way it stops early
// (a termination signal, its socket file removed, another instance taking the
// socket): the session stays pending, the application (ostrelctl's run of the
// real transcription flow) shows the job as interrupted, not failed, and the
// next launch's resumption sends it again.
#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

using namespace ostrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: guards against a program that never ends, not a timing goal.
constexpr auto stopLimit = 120s;

std::string shellWord(const fs::path& p) { return "'" + p.string() + "'"; }

void mustRun(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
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

    static std::string log()
    {
        std::ifstream in(env->root() / "home/.local/state/ostrel/logs/ostrel.log");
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
        ASSERT_TRUE(test::eventually([&] { return fs::exists(socket); }, stopLimit));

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

// The user's own cancel still ends the job as cancelled, in meta.json too.
TEST_F(ServiceStop, TheUsersCancelIsStillRecorded)
{
    const fs::path folder = freshSession("05.03.2024-15.00-recorded-cancelled");
    fs::remove(socket);
    auto service = startService("service-cancel.out");
    ASSERT_TRUE(test::eventually([&] { return fs::exists(socket); }, stopLimit));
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

} // namespace
