/*
 * Runs the built Ostrel program in its editor screenshot mode against a temporary session folder
 * and checks the PNG it writes. shoot() starts the process with the session and output paths plus
 * any extra arguments, and turns a timeout or abnormal exit into -1, so callers only see a real
 * exit code. snapshot() records each entry's size and write time before and after, so any write
 * into the session shows up as a difference.
 */
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

// Every entry of a folder with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(const fs::path& folder)
{
    // Keys are full paths from a recursive walk. Non-regular entries get size 0, because file_size
    // is only valid for regular files.
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
    return entries;
}

struct EditorScreenshot : ::testing::Test {
    ostrel::test::TempDir dir;
    fs::path session = dir / "01.02.2026-14.30-call";
    QString out = QString::fromStdString((dir / "editor.png").string());

    void SetUp() override { ostrel::test::desktopTestApp(); }

    int shoot(const QStringList& extra = {})
    {
        QProcess program;
        program.start(QString::fromUtf8(OSTREL_BUILD_DIR) + QStringLiteral("/src/OstrelApp/Ostrel"),
                      QStringList{"--screenshot", "editor", "--session", QString::fromStdString(session.string()),
                                  "--out", out}
                          + extra);
        // -1 separates a hang or crash from any exit code the program returns.
        if (!program.waitForFinished(ostrel::test::patienceMs()) || program.exitStatus() != QProcess::NormalExit)
            return -1;
        return program.exitCode();
    }
};

TEST_F(EditorScreenshot, RendersTheContentAndWritesNothingToTheSession)
{
    ostrel::test::writeFile(session / "transcript.md", "# Call\nGigaAM v3\n\n[00:00:01] **Anna**: Hello\n");
    ostrel::test::writeFile(session / "meta.json", "{}");
    const auto before = snapshot(session);
    for (const QString appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance.toStdString());
        ASSERT_EQ(shoot({"--appearance", appearance}), 0);
        // Each run overwrites the same output file, so after the loop it holds the dark render
        // that the corner check below reads.
        const QImage image(out);
        EXPECT_EQ(image.size(), QSize(760, 640));
    }
    // Dark is dark: the window colour in a corner.
    EXPECT_LT(QImage(out).pixelColor(700, 300).lightness(), 128);
    // An unchanged snapshot means no session file was created, resized or touched by either run.
    EXPECT_EQ(snapshot(session), before);
}

TEST_F(EditorScreenshot, WithoutATranscriptItFails)
{
    fs::create_directories(session);
    // The session folder exists but has no transcript, so both runs, one with and one without an
    // appearance, must exit non-zero.
    EXPECT_NE(shoot(), 0);
    EXPECT_NE(shoot({"--appearance", "sepia"}), 0);
}

} // namespace
