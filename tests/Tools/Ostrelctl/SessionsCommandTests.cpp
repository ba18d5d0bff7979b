// ostrelctl sessions resume / retranscribe against the scripted stub service.
#include "Support/OstrelctlRun.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// The constructor points ostrelctl at the stub service, and the destructor stops the stub so it
// does not outlive the test.
class SessionsCommand : public ::testing::Test {
protected:
    SessionsCommand()
    {
        test::useStubService(env);
    }
    ~SessionsCommand() override { test::stopStubService(env); }

    // Writes a recorded session from the pending fixture with the given transcript status.
    // withSource decides whether source.m4a exists, and a session without it fails with
    // source.missing.
    fs::path session(const std::string& name, SessionMeta::Transcript::Status status, bool withSource)
    {
        SessionMeta meta = test::pendingMeta();
        meta.kind = SessionKind::recorded;
        meta.transcript.status = status;
        const fs::path folder = library / name;
        test::writeFile(folder / "meta.json", SessionMeta::encode(meta));
        if (withSource)
            test::writeFile(folder / "source.m4a", "audio");
        return folder;
    }
    // Each call overwrites env.root()/script.json, so a test writes its script before the run it
    // drives.
    void script(const std::string& json) { test::writeFile(env.root() / "script.json", json); }
    // Every command here is expected to exit 0, refusals included. Stdout is split into lines with
    // their newlines removed.
    Lines run(const std::string& command)
    {
        const auto result = test::runOstrelctl(command + " --library '" + library.string() + "'");
        EXPECT_EQ(result.status, 0) << result.err;
        Lines lines;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    test::TempEnvironment env;
    // library is built from env, so it has to be declared after env.
    fs::path library = env.root() / "library";
};

TEST_F(SessionsCommand, ResumeSendsPendingSessionsAndMarksOneWithoutAudio)
{
    // The 20 ms delay is applied to each reply.
    script(R"({"transcribeRecorded": {"reply": null, "delayMs": 20}})");
    const auto a = session("a", SessionMeta::Transcript::Status::pending, true);
    const auto b = session("b", SessionMeta::Transcript::Status::pending, false);
    session("c", SessionMeta::Transcript::Status::ready, true);
    auto lines = run("sessions resume");
    std::sort(lines.begin(), lines.end()); // listing order is the file system's
    // Sorting puts "failed" before "reply" before "send". c is ready, so it never appears. b is
    // pending but has no source, so it fails without being sent. a is sent with the whisper engine
    // and replied ok.
    EXPECT_EQ(lines, (Lines{"failed " + b.string() + " source.missing", "reply " + a.string() + " ok",
                            "send " + a.string() + " whisper"}));
}

TEST_F(SessionsCommand, RetranscribeRollsBackAfterAFailure)
{
    script(R"({"transcribeRecorded": {"reply": "engine.unsupported"}})");
    const auto folder = session("a", SessionMeta::Transcript::Status::ready, true);
    test::writeFile(folder / "transcript.md.txt", "text");
    // Before the EULA is accepted, re-transcribing prints only the onboarding line. The accept
    // that follows opens the way for the second run.
    EXPECT_EQ(run("sessions retranscribe '" + folder.string() + "'"), Lines{"onboarding welcome"});
    ASSERT_EQ(test::runOstrelctl("eula accept").status, 0);
    const auto before = test::readFile(folder / "meta.json");
    const auto lines = run("sessions retranscribe '" + folder.string() + "' --engine en");
    // The failed job must leave meta.json byte for byte as it was before the run.
    EXPECT_EQ(test::readFile(folder / "meta.json"), before);
    // The roll-back is written on the worker right after the job's end is
    // recorded there, so it is told before the failure's report.
    EXPECT_EQ(lines, (Lines{"send " + folder.string() + " en", "rolled back " + folder.string(),
                            "reply " + folder.string() + " engine.unsupported"}));
}

TEST_F(SessionsCommand, RetranscribeIsRefusedWhileBusyOrMoving)
{
    const auto folder = session("a", SessionMeta::Transcript::Status::ready, true);
    ASSERT_EQ(test::runOstrelctl("eula accept").status, 0);
    const Lines busy{"alert alert.reTranscribe.title alert.reTranscribe.busy"};
    // A queued batch (--status queued:1) and a library move in progress (--moving) both give the
    // same busy alert.
    EXPECT_EQ(run("sessions retranscribe '" + folder.string() + "' --status queued:1"), busy);
    EXPECT_EQ(run("sessions retranscribe '" + folder.string() + "' --moving"), busy);
}

// The folder to re-transcribe, and the library, are those the kernel opens
// by their names: L/../s with L a link to far/deep is far/s, never the s
// beside the link, which stays as it was.
TEST_F(SessionsCommand, RetranscribeTakesTheFolderTheKernelOpens)
{
    script(R"({"transcribeRecorded": {"reply": null}})");
    ASSERT_EQ(test::runOstrelctl("eula accept").status, 0);
    // Canonical, so that a link in the temporary root itself cannot change the paths the test
    // compares.
    const fs::path here = fs::canonical(env.root());
    fs::create_directories(here / "far" / "deep");
    fs::create_directory_symlink(here / "far" / "deep", here / "L");
    // library is switched three times: once to place s in far, once to place a second s beside L,
    // and finally to a path through the link for the run itself.
    library = here / "far";
    const auto folder = session("s", SessionMeta::Transcript::Status::ready, true);
    library = here;
    const auto beside = session("s", SessionMeta::Transcript::Status::ready, true);
    const auto untouched = test::readFile(beside / "meta.json");
    library = here / "L" / "..";
    const auto lines = run("sessions retranscribe '" + (here / "L" / ".." / "s").string() + "' --engine en");
    // L/.. resolves to far, the parent of far/deep, so far/s is the session sent and the one named
    // in the lines.
    EXPECT_EQ(lines, (Lines{"send " + folder.string() + " en", "reply " + folder.string() + " ok"}));
    EXPECT_EQ(test::readFile(beside / "meta.json"), untouched);
}

} // namespace
