// The drop target driven by synthetic drag events: which drags it takes,
// what it hands on, its flash and that clicks still reach the row's controls.
#include "OstrelApp/Import/Views/StatusItemDropView.hpp"
#include "Support/Patience.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The caller hands the returned data to enter or drop, which delete it after the event; an empty
// list or text leaves that format unset, so a text-only drag carries no URLs at all.
QMimeData* dragOf(const QList<QUrl>& urls, const QString& text = {})
{
    auto* data = new QMimeData;
    if (!urls.isEmpty())
        data->setUrls(urls);
    if (!text.isEmpty())
        data->setText(text);
    return data;
}

class DropViewFixture : public ::testing::Test {
protected:
    DropViewFixture()
    {
        // Lets show() make the widgets visible to Qt without drawing on a display, so the tests
        // run headless.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(300, 80);
        row = new QWidget(&window);
        row->resize(300, 40);
        auto* layout = new QHBoxLayout(row);
        button = new QPushButton("Open", row);
        layout->addWidget(button);
        // Every drag event in these tests is sent to row, not to the view, so the view has to see
        // its parent row's drag events for the tests to pass.
        view = new StatusItemDropView(row);
        window.show();
    }
    // The drag ends with the row, so Qt keeps no target that is gone.
    ~DropViewFixture() override
    {
        QDragLeaveEvent leave;
        QApplication::sendEvent(row, &leave);
    }

    // Sends an enter and answers whether the drag was taken.
    bool enter(QMimeData* data)
    {
        // Both copy and move are offered; the drag counts as taken only if it is accepted with
        // CopyAction chosen, so an accepted move would read as refused.
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &event);
        // The synthetic event only points at the data, so it is deleted here once sendEvent has
        // returned.
        delete data;
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    }
    // Drags the data in and drops it (Qt hands a drop only to the widget
    // that took the enter); answers whether anything passed.
    bool drop(QMimeData* data)
    {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &enter);
        // The same data serves the enter and the drop, and it is deleted once, after both.
        QDropEvent event(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &event);
        delete data;
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    }

    QWidget window; // the status window
    QWidget* row = nullptr;
    QPushButton* button = nullptr;
    StatusItemDropView* view = nullptr;
};

TEST_F(DropViewFixture, EnterTakesOnlyDragsWithAnImportableLocalFile)
{
    struct Row {
        const char* name;
        QList<QUrl> urls;
        QString text;
        bool taken;
    };
    // A drag is taken when at least one URL is a local file of an accepted type: a remote URL with
    // an audio extension is refused, and text alongside changes nothing.
    const std::vector<Row> rows = {
        {"text only", {}, "just words", false},
        {"a text file", {QUrl::fromLocalFile("/tmp/notes.txt")}, {}, false},
        {"no extension", {QUrl::fromLocalFile("/tmp/recording")}, {}, false},
        {"a remote audio file", {QUrl("https://example.org/a.mp3")}, {}, false},
        {"audio beside text", {QUrl::fromLocalFile("/tmp/notes.txt"), QUrl::fromLocalFile("/tmp/a.WAV")}, {}, true},
        {"a video", {QUrl::fromLocalFile("/tmp/meeting.mp4")}, "with text", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(enter(dragOf(r.urls, r.text)), r.taken) << r.name;
}

TEST_F(DropViewFixture, DropDeliversOnlyTheAudioInOrderAndFlashes)
{
    std::optional<StatusItemDropView::Files> delivered;
    // The optional tells "never called" apart from "called with an empty list".
    view->onDrop = [&](const StatusItemDropView::Files& files) { delivered = files; };

    EXPECT_FALSE(drop(dragOf({QUrl::fromLocalFile("/tmp/notes.txt")}, "text")));
    EXPECT_FALSE(delivered) << "nothing passed: no call";
    // A refused drop leaves the opacity at full, so there is no flash.
    EXPECT_DOUBLE_EQ(view->opacity(), 1.0);

    // Of five URLs, the text file and the remote URL are dropped; order and the duplicate b.m4a
    // are kept.
    EXPECT_TRUE(drop(dragOf({QUrl::fromLocalFile("/tmp/b.m4a"), QUrl::fromLocalFile("/tmp/notes.txt"),
                             QUrl("https://example.org/c.mp3"), QUrl::fromLocalFile("/tmp/a.mp3"),
                             QUrl::fromLocalFile("/tmp/b.m4a")})));
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered, (StatusItemDropView::Files{"/tmp/b.m4a", "/tmp/a.mp3", "/tmp/b.m4a"}));
    // Right after an accepted drop the opacity is 0.4, and the QTRY below polls until it is back
    // to 1.0, within test::patienceMs().
    EXPECT_DOUBLE_EQ(view->opacity(), 0.4);
    // Back to full over the flash.
    QTRY_COMPARE_WITH_TIMEOUT(view->opacity(), 1.0, test::patienceMs());
}

TEST_F(DropViewFixture, WithoutAHandlerADropStillAnswersThatFilesPassed)
{
    // The answer depends only on whether files passed, not on onDrop being set.
    EXPECT_TRUE(drop(dragOf({QUrl::fromLocalFile("/tmp/a.ogg")})));
}

TEST_F(DropViewFixture, EnterThenLeaveLeavesFullOpacity)
{
    EXPECT_TRUE(enter(dragOf({QUrl::fromLocalFile("/tmp/a.flac")})));
    QDragLeaveEvent leave;
    QApplication::sendEvent(row, &leave);
    // Whatever the enter did to the opacity, the leave ends it at full.
    EXPECT_DOUBLE_EQ(view->opacity(), 1.0);
}

TEST_F(DropViewFixture, ClicksStillReachTheRowsControls)
{
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // Although the drop view is a child of the same row, the click still reaches the button, so
    // the view does not swallow mouse presses.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace ostrel

int main(int argc, char** argv)
{
    // The QApplication must exist before any fixture builds widgets, and it lives until every test
    // has run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
