// The sleep watcher against fake-logind: the delay inhibitor is taken when
// wanted, its descriptor closed on release, taken again after the resume
// notice; PrepareForSleep(true) reaches the handler; no logind = off.
#include "OstrelApp/Desktop/LogindSleepWatcher.hpp"

#include "../DesktopTestApp.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

class SleepWatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The private session bus plays the system bus for the watcher and the fake.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
        test::desktopTestApp();
    }

    void startLogind()
    {
        logPath = dir.filePath("logind.jsonl");
        logind.start(QString::fromUtf8(OSTREL_BUILD_DIR) + QStringLiteral("/tests/Fakes/FakeLogind/fake-logind"), {"--log", logPath});
        ASSERT_TRUE(logind.waitForStarted(ostrel::test::patienceMs()) && logind.waitForReadyRead(ostrel::test::patienceMs()));
        ASSERT_EQ(logind.readLine().trimmed(), "ready");
    }
    void TearDown() override
    {
        if (logind.state() != QProcess::NotRunning) {
            logind.terminate();
            logind.waitForFinished(ostrel::test::patienceMs());
        }
        // The bus drops the fake's name once it has seen the hang-up, which
        // may come after the next test's first call: that test starts
        // only when the name is gone.
        EXPECT_TRUE(test::waitUntil([] {
            return !QDBusConnection::systemBus().interface()->isServiceRegistered("org.freedesktop.login1").value();
        }));
    }

    std::vector<nlohmann::json> lines() const
    {
        std::vector<nlohmann::json> out;
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly))
            return out;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (!line.isEmpty())
                out.push_back(nlohmann::json::parse(line.toStdString()));
        }
        return out;
    }
    bool waitForLines(std::size_t count) const
    {
        return test::waitUntil([&] { return lines().size() >= count; });
    }
    // Returns once logind has had every call made on this process's system
    // bus connection so far (the watcher's too): it answers this one after them.
    static void awaitLogind()
    {
        const auto reply = QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Peer", "Ping"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    static void sleepNotice(bool start)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.ostrel.FakeLogind", "Sleep");
        call << start;
        QDBusConnection::systemBus().call(call);
    }

    QTemporaryDir dir;
    QString logPath;
    QProcess logind;
};

TEST_F(SleepWatcherTest, TheInhibitorIsTakenReleasedAndTakenAgainAfterResume)
{
    startLogind();
    LogindSleepWatcher watcher;
    ASSERT_TRUE(watcher.active());
    int notices = 0;
    watcher.setOnWillSleep([&] { ++notices; });

    watcher.setInhibitorWanted(true); // pre-roll
    ASSERT_TRUE(waitForLines(1));
    const nlohmann::json expected = {
        {"inhibit", {{"what", "sleep"}, {"who", "Ostrel"}, {"why", "Finishing the recording"}, {"mode", "delay"}}}};
    EXPECT_EQ(lines()[0], expected);
    ASSERT_TRUE(test::waitUntil([&] { return watcher.holdsInhibitor(); }));
    watcher.setInhibitorWanted(true); // recording: still the one inhibitor

    sleepNotice(true);
    ASSERT_TRUE(test::waitUntil([&] { return notices == 1; }));
    EXPECT_TRUE(watcher.holdsInhibitor()) << "held until the state has left the recording";

    watcher.setInhibitorWanted(false); // the queued stop ran: finishing
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(lines()[1], (nlohmann::json{{"released", 1}})) << "every copy of the descriptor is closed";
    EXPECT_FALSE(watcher.holdsInhibitor());

    // Resumed while a new recording wants one: taken again.
    watcher.setInhibitorWanted(true);
    ASSERT_TRUE(waitForLines(3));
    watcher.setInhibitorWanted(false);
    ASSERT_TRUE(waitForLines(4));
    EXPECT_EQ(lines()[3], (nlohmann::json{{"released", 2}}));
    EXPECT_EQ(lines().size(), 4u);
}

TEST_F(SleepWatcherTest, ResumeTakesTheInhibitorAgainWhenStillWanted)
{
    startLogind();
    LogindSleepWatcher watcher;
    watcher.setInhibitorWanted(true);
    ASSERT_TRUE(test::waitUntil([&] { return watcher.holdsInhibitor(); }));
    // logind let the sleep go after its delay; as if the descriptor had been given up.
    watcher.setInhibitorWanted(false);
    ASSERT_TRUE(waitForLines(2));
    watcher.setInhibitorWanted(true);
    watcher.setInhibitorWanted(false);
    // A want that ended before the answer came closes the answer's descriptor.
    ASSERT_TRUE(waitForLines(4));
    EXPECT_EQ(lines()[3], (nlohmann::json{{"released", 2}}));

    // Wanted again only after the resume notice.
    watcher.setInhibitorWanted(true);
    ASSERT_TRUE(test::waitUntil([&] { return watcher.holdsInhibitor(); }));
    int notices = 0;
    watcher.setOnWillSleep([&] { ++notices; });
    sleepNotice(false);
    // logind's notices come in order: once the watcher has the next one it
    // has acted on the resume, and logind then has any call that made.
    sleepNotice(true);
    ASSERT_TRUE(test::waitUntil([&] { return notices == 1; }));
    awaitLogind();
    EXPECT_EQ(lines().size(), 5u) << "no second inhibitor while one is held";
}

TEST_F(SleepWatcherTest, WithoutLogindTheWatcherIsOff)
{
    LogindSleepWatcher watcher;
    EXPECT_FALSE(watcher.active());
    watcher.setInhibitorWanted(true);
    // No one on the bus can hand out an inhibitor; the refusal of a call
    // the watcher made comes before the answer to this one, and is handled
    // on the loop's next turn.
    ASSERT_TRUE(QDBusConnection::systemBus().interface()->isServiceRegistered("org.freedesktop.DBus").isValid());
    ASSERT_TRUE(test::spinPast(0ms));
    EXPECT_FALSE(watcher.holdsInhibitor());
}

TEST_F(SleepWatcherTest, DestroyingTheWatcherReleasesItsInhibitor)
{
    startLogind();
    {
        LogindSleepWatcher watcher;
        watcher.setInhibitorWanted(true);
        ASSERT_TRUE(test::waitUntil([&] { return watcher.holdsInhibitor(); }));
    }
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(lines()[1], (nlohmann::json{{"released", 1}}));
}

} // namespace
