// The program's windows as a reviewer renders them (Ostrel --screenshot),
// each in both interface languages and in the states with the longest texts,
// checked by the screenshot mode's --check-text: status 3 and one line per
// text shown cut. A translation longer than its English text must widen its
// widget, never be cut.
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <filesystem>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Outcome of one screenshot run. A status of -1 means the process did not finish within the
// patience time or did not exit normally; in that case err stays empty and image stays null.
// Otherwise status is the exit code and err is the whole standard error.
struct Shot {
    int status = -1;
    std::string err;
    QImage image;
};

// Each test gets its own temporary environment. All runs write their picture to the same out path
// under its root.
struct WindowTexts : ::testing::Test {
    test::TempEnvironment env; // no real settings, library or models are read
    fs::path out = env.root() / "shot.png";

    // Runs test::desktopTestApp() before each test, ahead of any screenshot.
    void SetUp() override { test::desktopTestApp(); }

    // Starts the built Ostrel binary as "--screenshot <arguments> --check-text --out <out>", waits
    // up to patienceMs, and collects the exit code, stderr and written picture. The window
    // arguments come before the check flags, so callers can append --locale or --strings to them.
    Shot shoot(const QStringList& arguments)
    {
        // Deleting the previous picture first means a load can only succeed on what this run
        // wrote. Otherwise a picture left by an earlier window would hide a run that wrote none.
        fs::remove(out);
        QProcess program;
        program.start(QString::fromUtf8(OSTREL_BUILD_DIR) + QStringLiteral("/src/OstrelApp/Ostrel"),
                      QStringList{"--screenshot"} + arguments
                          + QStringList{"--check-text", "--out", QString::fromStdString(out.string())});
        Shot run;
        if (!program.waitForFinished(ostrel::test::patienceMs()) || program.exitStatus() != QProcess::NormalExit)
            return run;
        run.status = program.exitCode();
        run.err = program.readAllStandardError().toStdString();
        // A missing or unreadable file leaves image null, which the tests report as no picture.
        run.image.load(QString::fromStdString(out.string()));
        return run;
    }
};

// Every window state in both locales must exit 0, meaning the text check found nothing cut, and
// must still write a picture. That is 35 argument lists times 2 locales, so 70 program runs.
TEST_F(WindowTexts, NoWindowShowsATextCutInEitherLanguage)
{
    // An editor session to open: a transcript with two speakers, one line of it in Cyrillic, and
    // an empty meta.json.
    const fs::path session = env.root() / "01.02.2026-14.30-call";
    test::writeFile(session / "transcript.md",
                    "# Call\nGigaAM v3\n\n[00:00:01] **Anna**: Hello\n[00:00:04] **Boris**: Добрый день\n");
    test::writeFile(session / "meta.json", "{}");
    // An executable script under libexec for "help --tool". owner_all gives it the execute bit the
    // help window's tool state needs.
    const fs::path tool = env.root() / "libexec/ostrel/ostrel";
    test::writeFile(tool, "#!/bin/sh\n");
    fs::permissions(tool, fs::perms::owner_all);

    // Each entry is the arguments after --screenshot. The repeated windows differ only in the
    // state flag, which changes the texts shown.
    const QList<QStringList> windows = {
        {"onboarding", "--step", "welcome"},
        {"onboarding", "--step", "eula"},
        {"onboarding", "--step", "permissions", "--sound-server", "no", "--notifications", "none"},
        {"onboarding", "--step", "permissions", "--sound-server", "yes", "--notifications", "no-buttons"},
        {"onboarding", "--step", "model"},
        {"onboarding", "--step", "autoLaunch"},
        {"onboarding", "--step", "library"},
        {"onboarding", "--step", "done"},
        {"settings", "--tab", "general"},
        {"settings", "--tab", "general", "--notifications", "startable"},
        {"settings", "--tab", "general", "--notifications", "none"},
        {"settings", "--tab", "general", "--notifications", "no-buttons"},
        {"settings", "--tab", "general", "--shortcut", "cleared"},
        {"settings", "--tab", "general", "--shortcut", "taken"},
        {"settings", "--tab", "recording"},
        {"settings", "--tab", "transcription"},
        {"settings", "--tab", "about"},
        {"settings", "--tab", "about", "--check", "checking"},
        {"settings", "--tab", "about", "--check", "up-to-date"},
        {"settings", "--tab", "about", "--check", "failed"},
        {"settings", "--tab", "about", "--check", "off"},
        {"settings", "--tab", "about", "--check", "system"},
        {"help"},
        {"help", "--tool", QString::fromStdString(tool.string())},
        {"diagnostics"},
        {"editor", "--session", QString::fromStdString(session.string())},
        {"status-window"},
        {"status-window", "--status", "recording:0:call"},
        {"status-window", "--status", "transcribing:0/1:0:x"},
        {"update-dialog", "--phase", "found"},
        {"update-dialog", "--phase", "up-to-date"},
        {"update-dialog", "--phase", "installing"},
        {"update-dialog", "--phase", "failed"},
        {"eula-sheet"},
        {"licenses-sheet"},
    };
    for (const QString locale : {"en", "ru"}) {
        for (const auto& window : windows) {
            // A readable label for failure messages, for example "settings --tab about --check
            // failed --locale ru".
            const std::string name = window.join(' ').toStdString() + " --locale " + locale.toStdString();
            const Shot run = shoot(window + QStringList{"--locale", locale});
            EXPECT_EQ(run.status, 0) << name << ":\n" << run.err;
            EXPECT_FALSE(run.image.isNull()) << name << ": the picture is written all the same";
        }
    }
}

// The negative case: an overridden string too long for its button must make the check fail with
// status 3, and stderr must name the widget.
TEST_F(WindowTexts, ACutTextFailsTheCheckAndIsNamed)
{
    // A continue button far wider than the 600-point onboarding window.
    const std::string words = "Continue with the next step of setting Ostrel up on this computer";
    const fs::path strings = env.root() / "strings.json";
    // The strings file overrides one key. Its value is the phrase twice, so the button's text far
    // exceeds the window's width.
    test::writeFile(strings, "{\"onboarding.footer.continue\": \"" + words + " " + words + "\"}");
    const Shot run = shoot({"onboarding", "--step", "welcome", "--strings", QString::fromStdString(strings.string())});
    EXPECT_EQ(run.status, 3) << run.err;
    // Only the start of the cut text is matched, after the widget's class and object name and an
    // opening quote.
    EXPECT_NE(run.err.find("QPushButton#primary \"" + words), std::string::npos) << run.err;
    EXPECT_FALSE(run.image.isNull()) << "the picture is written all the same";
}

} // namespace
} // namespace ostrel
