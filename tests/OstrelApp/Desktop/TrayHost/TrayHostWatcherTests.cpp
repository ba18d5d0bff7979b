// The tray host watcher on a private bus (offscreen: no X tray to watch):
// a host that starts later is reported once, again after it went and came
// back; its going is reported once each time; a watcher counts only once its
// host has registered, and no longer once the host unregisters; one that
// answers late is asked again; a new watcher without a host is a host gone;
// a watcher is told of once, however late its owner changes are heard.
#include "OstrelApp/Desktop/TrayHostWatcher.hpp"

#include "../CountedWatcher.hpp"
#include "../DesktopTestApp.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>
#include <vector>

using namespace ostrel;
using ostrel::test::CountedWatcher;

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// A watcher whose host has not registered yet; `answers`, when not empty,
// are what it says to the next reads, in turn.
class BareWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)

public:
    bool hostRegistered() const
    {
        ++reads;
        if (!answers.empty()) {
            const bool answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        }
        return host;
    }
    bool host = false;
    mutable std::vector<bool> answers;
    mutable int reads = 0;

signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

// A BareWatcher under the watcher's name on the session bus while this
// lives, taken down even when a case stops early.
struct PublishedWatcher {
    explicit PublishedWatcher(BareWatcher& bare)
    {
        registered = bus.registerObject(kWatcherPath, &bare,
                                        QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals)
            && bus.registerService(kWatcherService);
    }
    ~PublishedWatcher()
    {
        bus.unregisterService(kWatcherService);
        bus.unregisterObject(kWatcherPath);
    }
    PublishedWatcher(const PublishedWatcher&) = delete;
    PublishedWatcher& operator=(const PublishedWatcher&) = delete;

    QDBusConnection bus = QDBusConnection::sessionBus();
    bool registered = false;
};

class TrayHostWatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::desktopTestApp(); }

    void startHost(const QStringList& serve = {"serve"})
    {
        host.start(QString::fromUtf8(OSTREL_BUILD_DIR) + QStringLiteral("/tests/Fakes/FakeTrayHost/fake-tray-host"), serve);
        ASSERT_TRUE(host.waitForStarted(ostrel::test::patienceMs()));
        // Waits without running our loop: what the bus says meanwhile stays unread.
        QDeadlineTimer deadline(ostrel::test::patienceMs());
        while (!host.canReadLine() && host.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            ;
        ASSERT_EQ(host.readLine().trimmed(), "ready");
    }
    void stopHost()
    {
        host.terminate();
        ASSERT_TRUE(host.waitForFinished(ostrel::test::patienceMs()));
    }
    void TearDown() override
    {
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(ostrel::test::patienceMs());
        }
    }

    QProcess host;
};

TEST_F(TrayHostWatcherTest, AHostThatStartsLaterIsReportedEachTimeItAppears)
{
    CountedWatcher watcher;
    EXPECT_FALSE(watcher.present());

    startHost();
    EXPECT_TRUE(test::waitUntil([&] { return watcher.appeared == 1; }));
    EXPECT_TRUE(watcher.present());

    stopHost();
    EXPECT_TRUE(test::waitUntil([&] { return !watcher.present(); }));
    EXPECT_EQ(watcher.appeared, 1) << "a host going is no appearance";
    startHost();
    EXPECT_TRUE(test::waitUntil([&] { return watcher.appeared == 2; })) << "a host that came back is reported again";
}

TEST_F(TrayHostWatcherTest, AHostThatGoesIsReportedEachTime)
{
    CountedWatcher watcher;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        startHost();
        ASSERT_TRUE(test::waitUntil([&] { return watcher.appeared == round; }));
        EXPECT_EQ(watcher.gone, round - 1) << "a host appearing is no going";
        stopHost();
        ASSERT_TRUE(test::waitUntil([&] { return watcher.gone == round; })) << "the watcher's name lost its owner";
        EXPECT_FALSE(watcher.present());
        EXPECT_EQ(watcher.appeared, round);
    }
}

TEST_F(TrayHostWatcherTest, AWatcherThatAnswersLateIsAskedAgain)
{
    CountedWatcher watcher;
    // Silent for longer than the watcher waits for an answer; it does not
    // announce its host again, so only asking again finds it.
    startHost({"serve-late", "5000"});
    EXPECT_TRUE(test::waitUntil([&] { return watcher.appeared == 1; })) << "a watcher that answered late";
    EXPECT_TRUE(watcher.present());
}

// The old watcher's end is heard while the new one still has a host, its
// start once it has none: the new one is told of the item, and then the icon
// comes down.
TEST_F(TrayHostWatcherTest, ANewWatcherWithoutAHostIsAHostGone)
{
    CountedWatcher watcher;
    startHost();
    ASSERT_TRUE(test::waitUntil([&] { return watcher.appeared == 1; }));

    // Both owner changes wait unread until the loop runs again.
    host.kill();
    ASSERT_TRUE(host.waitForFinished(ostrel::test::patienceMs()));
    BareWatcher bare;
    bare.answers = {true, false};
    PublishedWatcher published(bare);
    ASSERT_TRUE(published.registered);
    EXPECT_TRUE(test::waitUntil([&] { return watcher.gone == 1; })) << "the new watcher has no host";
    EXPECT_EQ(watcher.appeared, 2) << "the new watcher was told once";
}

// Owner changes heard late, after the watcher has changed hands twice: the
// one that holds the name now is told once, the one gone in between never.
TEST_F(TrayHostWatcherTest, OwnerChangesHeardLateTellTheLastWatcherOnce)
{
    CountedWatcher watcher;
    // None of these owner changes is read until the loop runs below.
    startHost();
    stopHost();
    startHost();
    ASSERT_TRUE(test::waitUntil([&] { return watcher.appeared >= 1; }));

    // The bus tells owner changes in order: once our own name's change is
    // heard, every earlier one has been too.
    const QString sentinel = QStringLiteral("org.ostrel.Test.Sentinel");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher names(sentinel, bus, QDBusServiceWatcher::WatchForRegistration);
    bool heard = false;
    QObject::connect(&names, &QDBusServiceWatcher::serviceRegistered, [&] { heard = true; });
    ASSERT_TRUE(bus.registerService(sentinel));
    ASSERT_TRUE(test::waitUntil([&] { return heard; }));
    EXPECT_EQ(watcher.appeared, 1);
    bus.unregisterService(sentinel);
}

TEST_F(TrayHostWatcherTest, AWatcherCountsOnceItsHostRegisters)
{
    BareWatcher bare;
    CountedWatcher watcher;
    PublishedWatcher published(bare);
    ASSERT_TRUE(published.registered);
    // The watcher asked once the name came up, and found no host.
    ASSERT_TRUE(test::waitUntil([&] { return bare.reads > 0; }));
    EXPECT_EQ(watcher.appeared, 0) << "a watcher without a host shows nothing";
    EXPECT_FALSE(watcher.present());

    bare.host = true;
    emit bare.StatusNotifierHostRegistered();
    EXPECT_TRUE(test::waitUntil([&] { return watcher.appeared == 1; }));
    EXPECT_TRUE(watcher.present());

    // The watcher stays, its host goes (a panel that crashed under a
    // watcher of its own process or of the desktop's).
    EXPECT_EQ(watcher.gone, 0);
    bare.host = false;
    emit bare.StatusNotifierHostUnregistered();
    EXPECT_TRUE(test::waitUntil([&] { return watcher.gone == 1; }));
    EXPECT_FALSE(watcher.present());
    bare.host = true;
    emit bare.StatusNotifierHostRegistered();
    EXPECT_TRUE(test::waitUntil([&] { return watcher.appeared == 2; })) << "a host that registers again";
    EXPECT_EQ(watcher.gone, 1);
}

} // namespace

#include "TrayHostWatcherTests.moc"
