// A copied transcript on the real (offscreen, in-process) Qt clipboard.
#include "OstrelApp/Desktop/QtClipboard.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/TranscriptAccess/RtfWriter.hpp"
#include "OstrelApp/TranscriptAccess/TranscriptAccess.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Creates the QGuiApplication on the first call and keeps it for the whole test binary.
// QGuiApplication::clipboard() needs a live application, so each test calls this first. argc and
// argv are static because Qt requires them to stay valid for as long as the application exists.
QGuiApplication& app()
{
    static int argc = 1;
    static char name[] = "clipboard-tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication instance(argc, argv);
    return instance;
}

// A FileViewer that ignores every request. These tests only copy, so nothing is opened or
// revealed.
struct NoViewer final : FileViewer {
    void open(const fs::path&) override { }
    void reveal(const fs::path&) override { }
};

TEST(QtClipboard, HoldsBothFlavoursOfTheSameText)
{
    app();
    // The text mixes CRLF, a tab, braces and a four-byte UTF-8 sequence. Both the plain and the
    // RTF flavour must carry all of them unchanged.
    const std::string text = "Привет, {мир}\r\nline\ttwo \xF0\x9F\x98\x80\n";
    test::TempDir dir;
    const fs::path root = dir / "Library";
    test::writeFile(root / "s" / "transcript.md.txt", text);

    NoViewer viewer;
    QtClipboard clipboard;
    ManualExecutor main;
    // The editor-window factory returns no window, because this test opens no editor.
    TranscriptAccess access({viewer, clipboard, main, [root] { return root; },
                             [](TranscriptEditorWindowController&) -> std::unique_ptr<EditorWindow> { return nullptr; },
                             nullptr, nullptr});
    ASSERT_TRUE(access.copyTranscript(root / "s"));

    // Reads back through Qt's own clipboard rather than through QtClipboard, so the check covers
    // what any other Qt reader sees.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasText());
    EXPECT_EQ(data->text().toStdString(), text);
    EXPECT_EQ(data->data(QStringLiteral("text/plain")).toStdString(), text);
    EXPECT_EQ(data->data(QStringLiteral("text/rtf")).toStdString(), RtfWriter::fromPlainText(text));
}

TEST(QtClipboard, ARefusedCopyLeavesTheClipboardAsItWas)
{
    app();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    test::TempDir dir;
    const fs::path root = dir / "Library";
    // The 0xFF byte makes the file invalid UTF-8, so the copy is refused.
    test::writeFile(root / "s" / "transcript.md.txt", std::string("not \xFF utf-8"));
    NoViewer viewer;
    QtClipboard clipboard;
    ManualExecutor main;
    TranscriptAccess access({viewer, clipboard, main, [root] { return root; }, nullptr, nullptr, nullptr});
    EXPECT_FALSE(access.copyTranscript(root / "s"));
    // A folder outside the library root is refused too. Neither refusal may replace the "before"
    // text set above.
    EXPECT_FALSE(access.copyTranscript(dir / "elsewhere"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
}

} // namespace
} // namespace ostrel
