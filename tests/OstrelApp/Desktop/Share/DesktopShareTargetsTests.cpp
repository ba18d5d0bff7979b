/*
 * Tests DesktopShareTargets: showing in a folder goes through the given FileViewer, opening with a
 * chooser sends the file as a descriptor to the portal's OpenFile with "ask" set, a failed portal
 * call falls back to the opener callback, and copying puts a uri-list on the clipboard.
 * FakeService takes a well-known name on a connection of its own, so calls the targets make on the
 * shared session bus reach it as they would a separate process. Portal calls are asynchronous, so
 * tests use waitFor to run the event loop until the result lands.
 */
#include "OstrelApp/Desktop/DesktopShareTargets.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMimeData>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// One fake service on a bus connection of its own: records each call and
// answers it (an empty reply; OpenFile a request path).
class FakeService final : public QDBusVirtualObject {
public:
    FakeService(const QString& name, const QString& path)
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-" + name)), name_(name)
    {
        // True only when both steps succeed; the && skips claiming the name if the object path
        // could not be registered.
        registered = bus_.registerVirtualObject(path, this) && bus_.registerService(name);
    }
    ~FakeService() override
    {
        bus_.unregisterService(name_);
        // Closes the connection by the same "fake-" name it was opened under, so each fake's
        // connection is released.
        QDBusConnection::disconnectFromBus("fake-" + name_);
    }
    QString introspect(const QString&) const override { return {}; }
    // Every message is recorded before the reply. OpenFile gets a request object path, as the
    // portal answers; other members get an empty reply. Returning true marks the message handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        calls.push_back(message);
        QDBusMessage reply = message.createReply();
        if (message.member() == "OpenFile")
            reply << QVariant::fromValue(QDBusObjectPath("/org/freedesktop/portal/desktop/request/1"));
        connection.send(reply);
        return true;
    }

    bool registered = false;
    std::vector<QDBusMessage> calls;

private:
    QDBusConnection bus_;
    QString name_;
};

// Polls done() between short event-loop turns (up to 10 ms, then a 2 ms sleep) until
// test::patienceMs() runs out. It checks done() once more at the end, so a condition met right at
// the deadline still counts.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < test::patienceMs()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

struct RecordingViewer : FileViewer {
    std::vector<fs::path> revealed;
    void reveal(const fs::path& path) override { revealed.push_back(path); }
};

struct ShareTargetsTest : ::testing::Test {
    RecordingViewer viewer;
    test::TempDir dir;
    // A name with a space and extra dots, which must come back unchanged through URLs and /proc.
    fs::path file = dir / "Call 14.30.md";
    void SetUp() override
    {
        test::desktopTestApp();
        test::writeFile(file, "text");
    }
};

TEST_F(ShareTargetsTest, ShowInFolderRevealsThroughTheFileViewer)
{
    DesktopShareTargets targets(viewer, QDBusConnection::sessionBus(), [](const QUrl&) {});
    targets.showInFolder(file);
    EXPECT_EQ(viewer.revealed, std::vector<fs::path>{file});
}

TEST_F(ShareTargetsTest, OpenWithHandsTheFileToThePortalWithTheChooser)
{
    FakeService portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
    ASSERT_TRUE(portal.registered);
    std::vector<QUrl> opened;
    DesktopShareTargets targets(viewer, QDBusConnection::sessionBus(), [&](const QUrl& url) { opened.push_back(url); });
    targets.openWith(file);
    // OpenFile is sent asynchronously, so the fake sees it only after the loop has run.
    ASSERT_TRUE(waitFor([&] { return !portal.calls.empty(); }));
    const auto& call = portal.calls[0];
    EXPECT_EQ(call.interface(), "org.freedesktop.portal.OpenURI");
    EXPECT_EQ(call.member(), "OpenFile");
    ASSERT_EQ(call.arguments().size(), 3);
    const auto fd = qdbus_cast<QDBusUnixFileDescriptor>(call.arguments()[1]);
    ASSERT_TRUE(fd.isValid());
    // The descriptor names our file.
    char link[4096] = {};
    // The /proc/self/fd link resolves to the path the descriptor refers to. readlink writes no
    // terminating NUL, so the zeroed buffer with one byte held back keeps the result terminated.
    const auto proc = "/proc/self/fd/" + std::to_string(fd.fileDescriptor());
    ASSERT_GT(::readlink(proc.c_str(), link, sizeof link - 1), 0);
    // canonical() because the link holds the resolved path, which may differ from the temp dir's
    // spelling.
    EXPECT_EQ(fs::path(link), fs::canonical(file));
    const auto options = qdbus_cast<QVariantMap>(call.arguments()[2]);
    EXPECT_EQ(options.value("ask").toBool(), true);
    // When the portal answers, the fallback opener is not used.
    EXPECT_TRUE(opened.empty());
}

TEST_F(ShareTargetsTest, WithoutThePortalTheDefaultApplicationOpensTheFile)
{
    // Nothing owns the portal's name on this private bus: the call fails and falls back.
    std::vector<QUrl> opened;
    test::LogCapture log;
    DesktopShareTargets targets(viewer, QDBusConnection::sessionBus(), [&](const QUrl& url) { opened.push_back(url); });
    targets.openWith(file);
    // The failed call's error comes back asynchronously, and only then is the fallback opener
    // called.
    ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), file.string());
    EXPECT_TRUE(log.contains("OpenFile failed"));
}

TEST_F(ShareTargetsTest, CopyFilePutsTheUrlOnTheClipboard)
{
    DesktopShareTargets targets(viewer, QDBusConnection::sessionBus(), [](const QUrl&) {});
    targets.copyFile(file);
    // copyFile sets the clipboard at once, so it is read without waiting.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0].toLocalFile().toStdString(), file.string());
}

} // namespace
} // namespace ostrel
