// Ostrel as a process on Xvfb. Drops: fake-drag-source speaks XDND to the
// status window, whether the program made it at start (no tray host) or at
// the icon's activation (fake-tray-host); an audio file ends as a dropped
// session, a text file is refused at once. Main menu: xdotool types Ctrl+,
// (settings), Ctrl+W (closes the focused window) and Ctrl+Q (the orderly quit),
// which first asks an editor that holds unsaved work.
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelCore/Transcript/MarkdownRenderer.hpp"
#include "OstrelCore/Transcript/TranscriptJSON.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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
using ostrel::test::desktop::shownWindows;

const std::string kApp = ostrel::test::desktop::app;
const std::string kHost = ostrel::test::desktop::trayHost;
const std::string kDragSource = std::string(OSTREL_BUILD_DIR) + "/tests/Fakes/FakeDragSource/fake-drag-source";

// The one shown window whose name matches, or an empty id.
std::string onlyWindow(const std::string& pattern)
{
    const auto ids = shownWindows(pattern);
    return ids.size() == 1 ? ids.front() : std::string();
}

// The one shown dialog of the program (a question box has no WM_NAME of its own), or an empty id.
std::string onlyDialog()
{
    const auto found = run("for w in $(xdotool search --onlyvisible --class '^Ostrel$'); do "
                           "xprop -id $w _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG && echo $w; done")
                           .out;
    return std::count(found.begin(), found.end(), '\n') == 1 ? found.substr(0, found.size() - 1) : std::string();
}

// The program's PRIMARY selection, which it answers only after the keys sent
// before the request (X delivers a client's events in order); empty when none.
std::string primarySelection() { return run("xclip -o -selection primary").out; }

// Selects the focused text line of the window and answers what it holds.
std::string selectedLine(const std::string& window)
{
    if (run("xdotool windowfocus --sync " + window + " key --clearmodifiers Home shift+End").status != 0)
        return {};
    return primarySelection();
}

// Clicks where the first replica's text lies once the editor's header has
// settled, then selects the line the click focused. Before that (a turn or
// more after the window maps) the click lands above the text and opens nothing.
std::string clickAndSelectLine(const std::string& editor)
{
    if (run("xdotool windowfocus --sync " + editor + " mousemove --sync --window " + editor + " 100 125 click 1")
            .status != 0)
        return {};
    return selectedLine(editor);
}

// Gives the X window the keyboard focus, then types the keys (xdotool's names).
int typeInto(const std::string& window, const std::string& keys)
{
    return run("xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys).status;
}

class WindowsProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setMessagesLocale("en_US.UTF-8");
        env.set("LANGUAGE", "en");
        ostrel::test::desktop::skipOnboarding();
    }
    void TearDown() override
    {
        if (app && app->running()) {
            app->signal(SIGTERM);
            app->wait();
        }
        if (stub)
            ostrel::test::stopStubService(env);
    }

    void startHost()
    {
        host.emplace(std::vector<std::string>{kHost, "serve"}, (dir / "host.out").string());
        ASSERT_TRUE(eventually([&] { return readFile(dir / "host.out").find("ready") != std::string::npos; }, *host));
    }
    void startApp() { app.emplace(std::vector<std::string>{kApp}, (dir / "app.out").string()); }
    // With a host: once the item is registered.
    void waitForItem()
    {
        ASSERT_TRUE(eventually([] { return run(kHost + " dump").status == 0; }, *app)) << readFile(dir / "app.out");
    }
    std::string log() const
    {
        const auto file = env.home() / ".local/state/ostrel/logs/ostrel.log";
        return fs::exists(file) ? readFile(file) : std::string();
    }

    // The library's session folders.
    std::vector<fs::path> sessions() const
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(env.home() / "Documents/Ostrel", error), end; !error && it != end;
             it.increment(error))
            if (it->is_directory())
                found.push_back(it->path());
        return found;
    }

    // Drops the files onto the window: the source's verdict line.
    std::string drop(const std::string& window, const std::vector<fs::path>& files)
    {
        std::string command = kDragSource + " " + window;
        for (const auto& file : files)
            command += " '" + file.string() + "'";
        return run(command).out;
    }

    // An audio file and a text document dropped together: only the audio is
    // imported, into a dropped session of the library.
    void expectDropImports(const std::string& window)
    {
        stub = true;
        const fs::path audio = dir / "Team Call.wav";
        ostrel::test::writeWavS16(audio, 16000, {std::vector<int16_t>(16000, 1000)});
        const fs::path notes = dir / "notes.txt";
        ostrel::test::writeFile(notes, "not media");

        EXPECT_EQ(drop(window, {notes, audio}), "dropped\n") << readFile(dir / "app.out");
        ASSERT_TRUE(eventually([&] {
            const auto made = sessions();
            return made.size() == 1 && fs::exists(made[0] / "meta.json");
        }, *app)) << "no session; log:\n" << log();
        const fs::path session = sessions().front();
        EXPECT_TRUE(fs::is_regular_file(session / "source.wav"));
        const auto meta = nlohmann::json::parse(readFile(session / "meta.json"));
        EXPECT_EQ(meta["kind"], "dropped");
        EXPECT_EQ(meta["source"]["original_filename"], "Team Call.wav");

        EXPECT_EQ(drop(window, {notes}), "refused\n") << "a text document is refused at entry";
        EXPECT_EQ(sessions().size(), 1u);
    }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    std::optional<Child> host;
    std::optional<Child> app;
    bool stub = false;
};

TEST_F(WindowsProgram, WithoutATrayHostTheStatusWindowMadeAtStartTakesDrops)
{
    ostrel::test::useStubService(env);
    ostrel::test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
    startApp();
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = onlyWindow("^Ostrel$")).empty(); }, *app)) << readFile(dir / "app.out");
    expectDropImports(window);
}

TEST_F(WindowsProgram, WithATrayHostTheStatusWindowMadeByActivateTakesDrops)
{
    ostrel::test::useStubService(env);
    ostrel::test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
    startHost();
    startApp();
    waitForItem();
    EXPECT_TRUE(shownWindows("^Ostrel$").empty()) << "the icon is enough until it is activated";
    ASSERT_EQ(run(kHost + " activate").status, 0);
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = onlyWindow("^Ostrel$")).empty(); }, *app)) << readFile(dir / "app.out");
    expectDropImports(window);
}

TEST_F(WindowsProgram, CtrlCommaOpensSettingsCtrlWClosesTheFocusedWindowCtrlQQuits)
{
    startApp();
    std::string status;
    ASSERT_TRUE(eventually([&] { return !(status = onlyWindow("^Ostrel$")).empty(); }, *app)) << readFile(dir / "app.out");

    ASSERT_EQ(typeInto(status, "ctrl+comma"), 0);
    std::string settings;
    ASSERT_TRUE(eventually([&] { return !(settings = onlyWindow("^Settings$")).empty(); }, *app)) << "Ctrl+, opens settings";
    ASSERT_EQ(typeInto(settings, "ctrl+w"), 0);
    EXPECT_TRUE(eventually([] { return shownWindows("^Settings$").empty(); }, *app)) << "Ctrl+W closes settings";
    EXPECT_FALSE(shownWindows("^Ostrel$").empty()) << "only the focused window closes";

    // Settings again: it comes back.
    ASSERT_EQ(typeInto(status, "ctrl+comma"), 0);
    ASSERT_TRUE(eventually([&] { return !(settings = onlyWindow("^Settings$")).empty(); }, *app));
    ASSERT_EQ(typeInto(settings, "ctrl+w"), 0);
    EXPECT_TRUE(eventually([] { return shownWindows("^Settings$").empty(); }, *app));

    ASSERT_EQ(typeInto(status, "ctrl+w"), 0);
    EXPECT_TRUE(eventually([] { return shownWindows("^Ostrel$").empty(); }, *app)) << "Ctrl+W closes the status window";
    // A quit would come on the turn that closed the last window; the second
    // launch below is answered by this same program too.
    EXPECT_TRUE(app->running()) << "closing a window quits nothing";

    // A second launch brings the status window back; Ctrl+Q there is the quit.
    Child second(std::vector<std::string>{kApp}, (dir / "second.out").string());
    EXPECT_EQ(second.wait(), 0);
    ASSERT_TRUE(eventually([&] { return !(status = onlyWindow("^Ostrel$")).empty(); }, *app));
    ASSERT_EQ(typeInto(status, "ctrl+q"), 0);
    EXPECT_EQ(app->wait(), 0) << readFile(dir / "app.out");
}

// A transcribed session in the library: the tray's recent rows offer it.
fs::path writeTranscribedSession(const fs::path& library)
{
    const fs::path folder = library / "2024-03-05 10-00-00 Call";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    ostrel::SessionMeta meta = ostrel::test::pendingMeta();
    meta.transcript.status = ostrel::SessionMeta::Transcript::Status::ready;
    ostrel::SessionMetaFile::write(folder, meta);
    ostrel::TranscriptTimeline timeline;
    timeline.language = "en";
    timeline.turns = {{0, 2, ostrel::SpeakerLabel::me(), "Hello there."}};
    ostrel::test::writeFile(folder / "transcript.json", ostrel::TranscriptJSON::encode(timeline));
    ostrel::test::writeFile(folder / ostrel::SessionFiles::transcript,
                            ostrel::MarkdownRenderer::render(timeline, "Call", meta.createdAt, "UTC", std::nullopt,
                                                             std::nullopt));
    return folder;
}

TEST_F(WindowsProgram, CtrlQAsksAnEditorWithUnsavedWorkBeforeQuitting)
{
    const fs::path session = writeTranscribedSession(env.home() / "Documents/Ostrel");
    const std::string before = readFile(session / ostrel::SessionFiles::transcript);
    startHost();
    startApp();
    waitForItem();
    ASSERT_TRUE(eventually([&] { return run(kHost + " dump").out.find("Open Transcript") != std::string::npos; }, *app))
        << log();
    ASSERT_EQ(run(kHost + " click 'Open Transcript'").status, 0);
    std::string editor;
    ASSERT_TRUE(eventually([&] { return !(editor = onlyWindow("^Call")).empty(); }, *app)) << log();

    // A click on the first replica's text opens it for editing (the list
    // takes no keys itself); a typed letter makes the work unsaved. The
    // layout may still settle after the window maps and the editor takes the
    // focus only on a later turn, so the click and a selection of the line
    // (both harmless to repeat) go again until the editor holds the text.
    ASSERT_TRUE(eventually([&] { return clickAndSelectLine(editor) == "Hello there."; }, *app))
        << "the click did not open the first replica (xclip reads the selection); " << log();
    ASSERT_EQ(typeInto(editor, "End x"), 0);
    ASSERT_TRUE(eventually([&] { return selectedLine(editor) == "Hello there.x"; }, *app)) << "the letter did not land";
    ASSERT_EQ(typeInto(editor, "End"), 0);

    // Ctrl+Q asks first; Escape is the question's Cancel, and nothing quits.
    ASSERT_EQ(typeInto(editor, "ctrl+q"), 0);
    std::string question;
    ASSERT_TRUE(eventually([&] { return !(question = onlyDialog()).empty(); }, *app)) << "Ctrl+Q must ask first";
    ASSERT_EQ(typeInto(question, "Escape"), 0);
    ASSERT_TRUE(eventually([&] { return onlyDialog().empty(); }, *app));
    EXPECT_EQ(run(kHost + " dump").status, 0) << "the program answers after the cancelled quit";
    EXPECT_TRUE(app->running());
    EXPECT_EQ(onlyWindow("^Call"), editor);
    EXPECT_EQ(readFile(session / ostrel::SessionFiles::transcript), before);

    // Again, and Return takes the default answer, Save: the edit is written, then the program quits.
    ASSERT_EQ(typeInto(editor, "ctrl+q"), 0);
    ASSERT_TRUE(eventually([&] { return !(question = onlyDialog()).empty(); }, *app));
    ASSERT_EQ(typeInto(question, "Return"), 0);
    EXPECT_EQ(app->wait(), 0) << readFile(dir / "app.out");
    EXPECT_NE(readFile(session / ostrel::SessionFiles::transcript).find("Hello there.x"), std::string::npos);
}

// Without a display Qt would abort with a core dump; the program says why in
// one line and exits 2, and its screenshots still work.
TEST(ProgramWithoutDisplay, SaysSoInOneLineAndExitsTwo)
{
    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    const std::string bare = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    // In a subshell: run() sends the command's own stderr to /dev/null.
    for (const std::string& command : {"(" + bare + kApp + " call.wav 2>&1)", "(" + bare + kApp + " 2>&1)",
                                       "(" + bare + "DISPLAY=:4321 " + kApp + " 2>&1)"}) {
        SCOPED_TRACE(command);
        const auto started = run(command);
        EXPECT_EQ(started.status, 2);
        EXPECT_EQ(std::count(started.out.begin(), started.out.end(), '\n'), 1) << started.out;
        EXPECT_NE(started.out.find("no display"), std::string::npos) << started.out;
        EXPECT_NE(started.out.find("--screenshot"), std::string::npos) << started.out;
    }
    const auto shot = run(bare + kApp + " --screenshot status-window --out '" + (dir / "s.png").string() + "'");
    EXPECT_EQ(shot.status, 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "s.png"));
}

// --help and --version print and exit 0, on a display or without one; an
// option the program does not know is an error (2), never a file to open.
TEST(ProgramCommandLine, HelpAndVersionPrintAndUnknownOptionsAreErrors)
{
    ostrel::test::TempEnvironment env;
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"--help", 0, "Usage: Ostrel [OPTION]... [FILE]..."},
        {"-h", 0, "--version"},
        {"call.wav --help", 0, "Usage: Ostrel"},
        {"--version", 0, std::string("Ostrel ") + OSTREL_VERSION},
        {"--bogus", 2, "Ostrel: unknown option \"--bogus\" (see Ostrel --help)"},
        {"call.wav -x", 2, "unknown option \"-x\""},
        {"--wait-for-pid soon", 2, "--wait-for-pid takes a process number"},
    };
    for (const std::string display : {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ", ""}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(display + c.arguments);
            const auto ran = run("(" + display + kApp + " " + c.arguments + " 2>&1)");
            EXPECT_EQ(ran.status, c.status) << ran.out;
            EXPECT_NE(ran.out.find(c.says), std::string::npos) << ran.out;
            EXPECT_EQ(ran.out.find("not opening"), std::string::npos) << ran.out;
            EXPECT_EQ(ran.out.find("no display"), std::string::npos) << "it needs none";
        }
    }
}

} // namespace
