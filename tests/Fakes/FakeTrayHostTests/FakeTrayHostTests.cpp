/*
 * Runs the fake tray host as a session-bus StatusNotifierWatcher in a forked child and checks it
 * through its "dump" and "click" subcommands. The test registers an item whose exported properties
 * all have the wrong types and checks that the host reads them as empty values. It then checks
 * that the host drops the item once the item's bus connection goes away. The fixture starts the
 * host and waits for its watcher name before each test, and stops it afterwards. Any query that
 * makes the host read properties back from this process goes through runServing, so this process's
 * event loop keeps answering while the query runs.
 */
#include "Support/ChildProcess.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The host binary sits under the build directory given by OSTREL_BUILD_DIR at compile time; both
// the fixture's exec and run() use this path.
const std::string kHost = std::string(OSTREL_BUILD_DIR) + "/tests/Fakes/FakeTrayHost/fake-tray-host";

// Holds the outcome of one host command. status stays -1 unless the command exited normally, and
// out holds only its standard output.
struct CommandRun {
    int status = -1;
    std::string out;
};

CommandRun run(const std::string& arguments)
{
    CommandRun result;
    // The path is wrapped in single quotes so that spaces in the build directory survive the
    // shell. Standard error goes to /dev/null, so out holds only what the host prints on stdout,
    // such as the JSON of "dump".
    FILE* pipe = popen(("'" + kHost + "' " + arguments + " 2>/dev/null").c_str(), "r");
    char buffer[4096];
    // Reads until fread returns 0, so output longer than one 4096-byte buffer is appended chunk by
    // chunk.
    while (const size_t n = fread(buffer, 1, sizeof buffer, pipe))
        result.out.append(buffer, n);
    const int raw = pclose(pipe);
    // WEXITSTATUS is meaningful only after a normal exit; a command killed by a signal reports -1,
    // which matches no expected code.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// run() while this process's loop keeps answering calls to its own objects.
CommandRun runServing(const std::string& arguments)
{
    CommandRun result;
    std::atomic<bool> finished{false};
    // run() blocks until the host exits, so it runs on a worker thread. result is written there
    // and read here only after join().
    std::thread child([&] {
        result = run(arguments);
        finished = true;
    });
    // Each pass handles events for up to 20 ms. D-Bus calls to objects registered in this process,
    // such as the host's property reads, are answered only while this loop turns; while run()
    // alone blocks, they would go unanswered.
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    child.join();
    return result;
}

// An item whose properties all have the wrong D-Bus types.
class OddItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString ToolTip READ toolTip)
    Q_PROPERTY(int IconPixmap READ iconPixmap)
    Q_PROPERTY(QString Menu READ menu)

public:
    QString toolTip() const { return QStringLiteral("not a structure"); }
    int iconPixmap() const { return 7; }
    QString menu() const { return QStringLiteral("/nowhere"); }
};

class FakeTrayHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The storage is static because QCoreApplication keeps the argc and argv it is given. The
        // application is created once per process and reused by later tests.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        // The child replaces itself with the host in "serve" mode; if exec fails it exits with 127
        // at once, and the wait below then fails.
        host_ = fork();
        if (host_ == 0) {
            execl(kHost.c_str(), kHost.c_str(), "serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The test goes on only once the watcher's well-known name shows up on the session bus, so
        // later registrations have someone to talk to.
        ASSERT_TRUE(ostrel::test::eventually([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value();
        })) << "the host did not take its name";
    }
    void TearDown() override
    {
        // SIGTERM stops the host, and waitpid reaps it, so the next test's host does not meet a
        // leftover owner of the watcher name.
        kill(host_, SIGTERM);
        waitpid(host_, nullptr, 0);
    }
    pid_t host_ = -1;
};

TEST_F(FakeTrayHost, OddItemsReadAsEmptyAndVanishedItemsAreDropped)
{
    // With no item registered, "dump" exits with status 1.
    EXPECT_EQ(run("dump").status, 1) << "no item yet";
    {
        // A separately named connection gives the item its own bus identity, which can be dropped
        // on its own at the end without touching the default session connection.
        auto item = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "odd-item");
        OddItem object;
        // Exporting all properties lets the host read ToolTip, IconPixmap and Menu, each with a
        // type it does not expect.
        ASSERT_TRUE(item.registerObject("/StatusNotifierItem", &object, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(item.registerService("org.kde.StatusNotifierItem-odd-1"));
        auto call = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                   "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem");
        call << QStringLiteral("org.kde.StatusNotifierItem-odd-1");
        // The registration must get a reply before the dump, so that the watcher already lists the
        // item.
        ASSERT_EQ(item.call(call).type(), QDBusMessage::ReplyMessage);

        // This process answers the item's property reads while the dump runs.
        const CommandRun dump = runServing("dump");
        ASSERT_EQ(dump.status, 0) << dump.out;
        const auto json = nlohmann::json::parse(dump.out);
        // Each wrong-typed property reads as empty: the tooltip becomes an empty title and text,
        // and the icons and the menu become empty arrays.
        EXPECT_EQ(json["tooltip"], (nlohmann::json{{"title", ""}, {"text", ""}}));
        EXPECT_EQ(json["icons"], nlohmann::json::array());
        EXPECT_EQ(json["menu"], nlohmann::json::array());
        // With an empty menu, clicking an entry named Anything fails with status 1.
        EXPECT_EQ(runServing("click Anything").status, 1);
    }
    // Dropping the connection removes the item's bus name. The dump is then polled until it
    // reports no item again.
    QDBusConnection::disconnectFromBus("odd-item");
    EXPECT_TRUE(ostrel::test::eventually([] { return run("dump").status == 1; }))
        << "the watcher forgets an item whose owner left the bus";
}

} // namespace

#include "FakeTrayHostTests.moc"
