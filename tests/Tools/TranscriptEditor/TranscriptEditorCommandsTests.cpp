// transcript-edit against the golden cases under golden/ (one folder each:
// ops, expected stdout, exit status, optional audio-seconds), and the player
// commands, run as a reviewer runs them.
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
// Cases are read in place from the source tree.
const fs::path golden = fs::path(OSTREL_SOURCE_DIR) / "tests/Tools/TranscriptEditor/golden";

// A file that cannot be opened reads as an empty string, so a missing expected or status file
// fails the comparison rather than throwing.
std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(TranscriptEditCommand, GoldenCases)
{
    int cases = 0;
    // Every subfolder is one case; plain files such as sample.md.txt are skipped.
    for (const auto& entry : fs::directory_iterator(golden)) {
        if (!entry.is_directory())
            continue;
        ++cases;
        const fs::path c = entry.path();
        test::TempDir dir;
        fs::create_directories(dir / "session");
        // Every case edits its own fresh copy of the shared sample, so no case sees another's
        // edits.
        fs::copy_file(golden / "sample.md.txt", dir / "session" / "transcript.md.txt");
        // With "--out -" the edited transcript goes to stdout, which is what the expected file
        // holds.
        std::string arguments = "transcript-edit --in " + quoted(dir / "session" / "transcript.md.txt") + " --ops "
                              + quoted(c / "ops") + " --out -";
        if (fs::exists(c / "audio-seconds"))
            arguments += " --audio-seconds " + readAll(c / "audio-seconds").substr(0, readAll(c / "audio-seconds").find('\n'));
        const auto run = test::runOstrelctl(arguments);
        EXPECT_EQ(run.out, readAll(c / "expected")) << c.filename();
        // The status file holds the exit code followed by a newline.
        EXPECT_EQ(std::to_string(run.status) + "\n", readAll(c / "status")) << c.filename();
    }
    // Guards against an empty or misplaced golden folder, which would otherwise pass with no cases
    // run.
    EXPECT_GE(cases, 5);
}

TEST(TranscriptEditCommand, SaveAsWritesTheCopyAndSaveKeepsTheFile)
{
    test::TempDir dir;
    test::writeFile(dir / "s" / "transcript.md.txt", "# T\n\n[00:00:01] a\n");
    // The script edits block 0, saves a copy, prints the state, then tries to save into a folder
    // that does not exist.
    const auto run = test::runOstrelctl("transcript-edit --in " + quoted(dir / "s" / "transcript.md.txt")
                                            + " --ops - --out " + quoted(dir / "out.md"),
                                        "begin 0\nset-text \"b\"\nsave-as " + (dir / "copy.md").string()
                                            + "\nprint state\nsave-as /nonexistent/folder/x.md\n");
    // Only the last save-as fails, and it makes the whole run exit with 1.
    EXPECT_EQ(run.status, 1);
    // After save-as the document is still dirty, with the set-text as its one undo step.
    EXPECT_EQ(run.out, "dirty=1 editing=- selected=0 undo=1 redo=0\n");
    EXPECT_EQ(readAll(dir / "copy.md"), "# T\n\n[00:00:01] b\n");
    // The --out file still receives the edited text although the run ended in failure.
    EXPECT_EQ(readAll(dir / "out.md"), "# T\n\n[00:00:01] b\n");
    // The input file itself is never written.
    EXPECT_EQ(readAll(dir / "s" / "transcript.md.txt"), "# T\n\n[00:00:01] a\n");
}

TEST(TranscriptEditCommand, ScriptsThatDoNotParseRunNothing)
{
    test::TempDir dir;
    test::writeFile(dir / "s" / "transcript.md.txt", "# T\n\n[00:00:01] a\n");
    // Each script opens with a valid save, then a line that must not parse: an extra argument, a
    // lone low surrogate escape, an unknown escape, a non-numeric selection, an unknown print
    // subject and an unknown command; status 2 shows the script is refused as a whole before
    // anything runs.
    for (const char* ops : {"save\nbegin 0 extra\n", "save\nset-text \"\\uDC00\"\n", "save\nset-text \"\\q\"\n",
                            "save\nselect 1 x\n", "save\nprint adjacent\n", "save\nfly\n"}) {
        const auto run = test::runOstrelctl("transcript-edit --in " + quoted(dir / "s" / "transcript.md.txt") + " --ops -", ops);
        EXPECT_EQ(run.status, 2) << ops;
    }
}

TEST(PlayerCommands, TimeLabels)
{
    // Rounding to whole seconds: 59.5 becomes 01:00, 3599.4 stays 59:59 and 3599.5 reaches
    // 1:00:00, where an unpadded hour field appears; negative and nan inputs both show 00:00.
    const auto run = test::runOstrelctl("time-label 0 59.5 3599.4 3599.5 36000 -2 nan");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "00:00\n01:00\n59:59\n1:00:00\n10:00:00\n00:00\n00:00\n");
}

TEST(PlayerCommands, PlayerScript)
{
    // duration and report only take effect on run, so the first print still shows zeros.
    const auto run = test::runOstrelctl("player-script --ops -", "duration 120\n"
                                                                 "report 119.96\n"
                                                                 "print\n"
                                                                 "run\n"
                                                                 "play\n"
                                                                 "print backend\n"
                                                                 "drag-begin\n"
                                                                 "drag-move 30\n"
                                                                 "report 50\n"
                                                                 "run\n"
                                                                 "print\n"
                                                                 "drag-end\n"
                                                                 "print backend\n"
                                                                 "report 31\n"
                                                                 "end\n"
                                                                 "run\n"
                                                                 "print\n"
                                                                 "report 40\n"
                                                                 "destroy\n"
                                                                 "run\n"
                                                                 "print backend\n");
    EXPECT_EQ(run.status, 0);
    // Playing from 119.96 of 120 seconds first seeks to 0; while scrubbing, the slider and label
    // follow the drag (30) and not the reported time (50); drag-end seeks in milliseconds (30000);
    // destroy pauses the backend.
    EXPECT_EQ(run.out, "t=0.000 d=0.000 playing=0 pos=00:00 len=00:00 slider=0.000/1.000 enabled=0 scrubbing=0\n"
                       "seek:0 play\n"
                       "t=50.000 d=120.000 playing=1 pos=00:30 len=02:00 slider=30.000/120.000 enabled=1 scrubbing=1\n"
                       "seek:30000\n"
                       "t=31.000 d=120.000 playing=0 pos=00:31 len=02:00 slider=31.000/120.000 enabled=1 scrubbing=0\n"
                       "pause\n");
}

TEST(PlayerCommands, ScriptErrors)
{
    // An unknown command or a non-numeric seek refuses the script with 2, even after a valid line.
    EXPECT_EQ(test::runOstrelctl("player-script --ops -", "play\nbogus\n").status, 2);
    EXPECT_EQ(test::runOstrelctl("player-script --ops -", "seek x\n").status, 2);
    const auto gone = test::runOstrelctl("player-script --ops -", "destroy\nplay\nprint backend\n");
    EXPECT_EQ(gone.status, 1);
    // After destroy, play sends nothing to the backend; only destroy's pause is printed, and the
    // run exits with 1.
    EXPECT_EQ(gone.out, "pause\n");
}

} // namespace
} // namespace ostrel
