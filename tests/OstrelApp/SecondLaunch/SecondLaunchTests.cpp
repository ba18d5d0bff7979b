// Ostrel launched with a file while a fake owner, served here, holds
// com.vendrix.Ostrel on the private session bus. The fake answers Open as the
// case says: not at all (its main thread stalled), with the quitting refusal,
// by leaving the bus, or with a plain refusal. Only the quitting refusal or
// the name's loss hands the file back to the launch; a call left unanswered
// was delivered, and no alert says otherwise. The launch keeps its file in
// the hand-over record before it calls, and says so when it leaves without
// an answer; a true refusal takes it off again, and its alert ends on any
// termination signal.
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ostrel::test::Child;

constexpr const char* kName = "com.vendrix.Ostrel";
constexpr const char* kPath = "/com/vendrix/Ostrel";
constexpr const char* kQuitting = "com.vendrix.Ostrel.Error.Quitting";

QCoreApplication& testApp()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs this process's loop until done() holds or the tests' patience runs
// out (the launch's own wait for an answer, 25 s, fits in it).
bool pumpUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(ostrel::test::patienceMs());
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Holds the name and keeps every call it gets unanswered until told.
class FakeOwner final : public QDBusVirtualObject {
public:
    FakeOwner() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-owner"))
    {
        registered = bus_->registerVirtualObject(kPath, this) && bus_->registerService(kName);
    }
    ~FakeOwner() override { leaveTheBus(); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(message);
        return true;
    }
    std::vector<QDBusMessage> calls() const
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    void refuse(const QDBusMessage& call, const char* error)
    {
        bus_->send(call.createErrorReply(QString::fromLatin1(error), QStringLiteral("refused by the test")));
    }
    void releaseTheName() { bus_->unregisterService(kName); }
    // The connection closes with its last reference: the bus answers the
    // calls it held NoReply, and its name goes.
    void leaveTheBus()
    {
        if (!bus_)
            return;
        bus_.reset();
        QDBusConnection::disconnectFromBus("fake-owner");
    }

    bool registered = false;

private:
    std::optional<QDBusConnection> bus_;
    mutable std::mutex mutex_;
    std::vector<QDBusMessage> calls_;
};

// The unique name owning com.vendrix.Ostrel, or empty.
QString ownerName()
{
    return QDBusConnection::sessionBus().interface()->serviceOwner(kName).value();
}

// The process owning com.vendrix.Ostrel, or 0.
uint ownerPid()
{
    const QString owner = ownerName();
    return owner.isEmpty() ? 0 : QDBusConnection::sessionBus().interface()->servicePid(owner).value();
}

class SecondLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        env.setMessagesLocale("en_US.UTF-8");
        ostrel::test::writeFile(audio, "not really audio");
        owner.emplace();
        ASSERT_TRUE(owner->registered);
    }
    void TearDown() override
    {
        if (launch && !launch->wait(1ms)) {
            launch->signal(SIGKILL);
            launch->wait();
        }
    }

    // Its terminal (stderr too) in launch.out; the shell becomes the program.
    void startLaunch()
    {
        launch.emplace(std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                                ostrel::test::desktop::app, audio.string()},
                       (dir / "launch.out").string());
    }
    // The launch's Open, once it has come.
    QDBusMessage awaitOpen()
    {
        EXPECT_TRUE(pumpUntil([&] { return !owner->calls().empty() || !launch->running(); }) && !owner->calls().empty())
            << "no call came; log:\n" << log();
        const auto calls = owner->calls();
        return calls.empty() ? QDBusMessage() : calls.front();
    }
    // The launch's exit status, the loop running meanwhile.
    std::optional<int> launchEnds()
    {
        std::optional<int> status;
        pumpUntil([&] { return (status = launch->wait(0ms)).has_value(); });
        return status;
    }
    std::string log() const { return ostrel::test::desktop::programLog(env.home()); }
    std::string launchOutput() const { return ostrel::test::readFile(dir / "launch.out"); }
    // The hand-over record's entries as id -> URI.
    std::map<QString, QString> recorded() const
    {
        std::map<QString, QString> entries;
        QFile file(QString::fromStdString(record.string()));
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        for (const auto entry : QJsonDocument::fromJson(file.readAll()).object().value("files").toArray())
            entries[entry.toObject().value("id").toString()] = entry.toObject().value("uri").toString();
        return entries;
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    const fs::path audio = dir / "Busy Hour.wav";
    const fs::path record = env.home() / ".local/state/ostrel/handover.json";
    std::optional<FakeOwner> owner;
    std::optional<Child> launch;
};

// What the launch's terminal says, in the interface's language.
struct Told {
    const char* locale;
    const char* line;
    friend void PrintTo(const Told& told, std::ostream* out) { *out << told.locale; }
};

class SecondLaunchUnanswered : public SecondLaunch, public ::testing::WithParamInterface<Told> {
protected:
    void SetUp() override
    {
        SecondLaunch::SetUp();
        env.setMessagesLocale(GetParam().locale);
    }
};

// The owner's main thread is stalled: Open goes unanswered. The launch ends
// with 0 and says so in the log and on its terminal, in the user's words and
// language, where the file went too: kept in the record (before the call)
// under the entry the call names, for the owner or the next instance. No
// alert stands, and the name stays.
TEST_P(SecondLaunchUnanswered, AnUnansweredCallWasDelivered)
{
    startLaunch();
    const QDBusMessage open = awaitOpen();
    ASSERT_EQ(open.member(), "Open");
    ASSERT_EQ(open.arguments().size(), 2);
    const QByteArray uri = "file://" + QByteArray::fromStdString(audio.string()).toPercentEncoding("/");
    EXPECT_EQ(open.arguments().front().toStringList(), QStringList{QString::fromLatin1(uri)});
    const auto platformData = qdbus_cast<QVariantMap>(open.arguments().at(1));
    const QStringList entries = platformData.value("com.vendrix.Ostrel.handover").toStringList();
    ASSERT_EQ(entries.size(), 1) << "platform data: " << QStringList(platformData.keys()).join(",").toStdString();
    EXPECT_EQ(recorded(), (std::map<QString, QString>{{entries.front(), QString::fromLatin1(uri)}}))
        << "kept before the call";

    const auto status = launchEnds();
    ASSERT_TRUE(status.has_value()) << "the launch still runs (an alert?); log:\n" << log();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(logged("app: the running instance has not answered in 25 s")) << log();
    EXPECT_FALSE(logged("not opened")) << log();
    EXPECT_EQ(owner->calls().size(), 1u) << "asked once";
    EXPECT_FALSE(ownerName().isEmpty()) << "the fake still owns the name";
    EXPECT_NE(launchOutput().find(std::string("Ostrel: ") + GetParam().line + "\n"), std::string::npos)
        << launchOutput();
    EXPECT_EQ(launchOutput().find(record.filename().string()), std::string::npos) << "no programmer's words";
    EXPECT_EQ(recorded().size(), 1u) << "kept for the owner or the next instance";
}

INSTANTIATE_TEST_SUITE_P(
    SecondLaunch, SecondLaunchUnanswered,
    ::testing::Values(Told{"en_US.UTF-8", "Ostrel is running but has not responded for 25 seconds. The file will be "
                                          "added to your library as soon as Ostrel responds, or else the next time "
                                          "Ostrel starts."},
                      Told{"ru_RU.UTF-8", "Ostrel запущен, но не отвечает уже 25 секунд. 1 файл будет добавлен в "
                                          "библиотеку, как только Ostrel ответит, а если нет — при следующем запуске "
                                          "Ostrel."}),
    [](const auto& info) { return std::string(info.param.locale).substr(0, 2); });

// How the owner hands the request back: the launch then takes the name and
// runs as the instance.
struct Handback {
    const char* name;
    std::function<void(FakeOwner& owner, const QDBusMessage& open)> act;
    friend void PrintTo(const Handback& handback, std::ostream* out) { *out << handback.name; }
};

class SecondLaunchHandback : public SecondLaunch, public ::testing::WithParamInterface<Handback> {};

TEST_P(SecondLaunchHandback, TheLaunchTakesTheName)
{
    startLaunch();
    const QDBusMessage open = awaitOpen();
    GetParam().act(*owner, open);
    ASSERT_TRUE(pumpUntil([&] { return ownerPid() == uint(launch->pid()); }))
        << "the launch did not take the name; log:\n" << log();
    EXPECT_TRUE(pumpUntil([&] { return logged("app: took com.vendrix.Ostrel from an instance that quit"); }))
        << log();
    // Its own file comes back to it through the record.
    EXPECT_TRUE(pumpUntil([&] { return logged("app: 1 file(s) handed over to an earlier instance are imported now"); }))
        << log();
    launch->signal(SIGTERM);
    const auto status = launchEnds();
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SecondLaunch, SecondLaunchHandback,
    ::testing::Values(Handback{"RefusedAsQuitting",
                               [](FakeOwner& owner, const QDBusMessage& open) {
                                   owner.refuse(open, kQuitting);
                                   owner.releaseTheName();
                               }},
                      Handback{"OwnerLeftTheBusWithoutAnswering",
                               [](FakeOwner& owner, const QDBusMessage&) { owner.leaveTheBus(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain refusal is true: the alert stands (naming the file) until the user
// closes it, or until a termination signal, whichever it is.
class SecondLaunchAlert : public SecondLaunch, public ::testing::WithParamInterface<int> {};

TEST_P(SecondLaunchAlert, EndsOnATerminationSignal)
{
    startLaunch();
    owner->refuse(awaitOpen(), "org.freedesktop.DBus.Error.AccessDenied");
    ASSERT_TRUE(pumpUntil([&] { return logged("app: not opened, the running instance did not take it: " + audio.string()); }))
        << log();
    EXPECT_FALSE(launch->wait(1ms).has_value()) << "the alert stands";
    EXPECT_TRUE(recorded().empty()) << "told it was not opened, it is not kept either";
    launch->signal(GetParam());
    const auto status = launchEnds();
    ASSERT_TRUE(status.has_value()) << "the alert ignored signal " << GetParam() << "; log:\n" << log();
    EXPECT_EQ(*status, 1) << "the file was not opened";
    EXPECT_TRUE(logged("while the alert was up")) << log();
}

INSTANTIATE_TEST_SUITE_P(SecondLaunch, SecondLaunchAlert, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
                         });

} // namespace
