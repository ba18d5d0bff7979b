// A ready session of the library in the running program's recent menu: Open
// Transcript opens one editor window (a second click brings the same one
// back), Copy Transcript puts its text on the X clipboard, and the program
// still quits with status 0 with a clean editor open.
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ostrel::test::Child;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::run;

const std::string kApp = ostrel::test::desktop::app;
const std::string kHost = ostrel::test::desktop::trayHost;
const std::string kTranscript = "# Weekly sync\n\n[00:00:01] **Anna**: Hello there\n";

// Counts the shown windows whose name matches namePattern.
size_t shownWindowCount(const std::string& namePattern)
{
    return ostrel::test::desktop::shownWindows(namePattern).size();
}

TEST(TranscriptAccessProgram, TheRecentMenuOpensAndCopiesTheTranscript)
{
    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    // Pins English messages so that the menu labels match the literal item names clicked below.
    env.setMessagesLocale("en_US.UTF-8");
    env.set("LANGUAGE", "en");
    ostrel::test::desktop::skipOnboarding();

    // The session folder sits inside the library under the temporary home, so the running program
    // lists it as a recent session.
    const fs::path folder = env.home() / "Documents/Ostrel/2026-02-01 14-30-00 Call";
    ostrel::test::writeFile(folder / "transcript.md.txt", kTranscript);
    ostrel::SessionMeta meta;
    meta.id = "ID-1";
    meta.createdAt = *ostrel::parseSessionDate("2026-02-01T11:30:00Z");
    meta.language = "en";
    meta.source.sha256 = std::string(64, 'a');
    meta.audio.format = "m4a";
    // The status is ready, which is what puts "Open Transcript" and "Copy Transcript" into the
    // recent menu for this session.
    meta.transcript.status = ostrel::SessionMeta::Transcript::Status::ready;
    meta.transcript.sttEngine = "whisper";
    meta.viewed = true;
    ostrel::SessionMetaFile::write(folder, meta);

    // The tray host must print "ready" before the app starts. Each wait is tied to a child (host,
    // then app) so that it can end early if that child dies.
    Child host(std::vector<std::string>{kHost, "serve"}, (dir / "host.out").string());
    ASSERT_TRUE(eventually([&] { return readFile(dir / "host.out").find("ready") != std::string::npos; }, host));
    Child app(std::vector<std::string>{kApp}, (dir / "app.out").string());
    // Polls the host's menu dump until the session's "Open Transcript" item appears. On failure
    // the app's output is printed.
    ASSERT_TRUE(eventually([] {
        const auto dump = run(kHost + " dump");
        return dump.status == 0 && dump.out.find("Open Transcript") != std::string::npos;
    }, app)) << "no recent session in the menu\n" << readFile(dir / "app.out");

    ASSERT_EQ(run(kHost + " click 'Open Transcript'").status, 0);
    ASSERT_TRUE(eventually([] { return shownWindowCount("^Weekly sync") == 1; }, app)) << readFile(dir / "app.out");
    // The second click must bring the same window back, not open another, so the count of "Weekly
    // sync" windows stays at 1.
    ASSERT_EQ(run(kHost + " click 'Open Transcript'").status, 0);
    ASSERT_EQ(run(kHost + " dump").status, 0);
    EXPECT_EQ(shownWindowCount("^Weekly sync"), 1u) << "one editor per session";

    // Without xclip the program still runs and quits, but the copied text is not read back.
    if (run("command -v xclip").out.empty()) {
        GTEST_LOG_(INFO) << "xclip is not installed: the copy is not read back";
    } else {
        ASSERT_EQ(run(kHost + " click 'Copy Transcript'").status, 0);
        // Polls, because the text reaches the X clipboard only after the app handles the click.
        EXPECT_TRUE(eventually([] {
            return run("xclip -o -selection clipboard -t text/plain").out == kTranscript;
        }, app)) << run("xclip -o -selection clipboard -t text/plain").out;
    }

    // SIGTERM must end the program with status 0 even while a clean editor is open, with no prompt
    // holding it back.
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
}

} // namespace
