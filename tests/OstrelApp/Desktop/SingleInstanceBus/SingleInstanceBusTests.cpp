// SingleInstance serving com.vendrix.Ostrel on the private session bus, called
// from a second connection of the same process: while the owner runs, Open
// and Activate reach it; once it quits, both are refused with the quitting
// error, which tells the caller to start in its place. An owner whose thread
// is busy has a launch's request all the same, and one whose loop has ended
// refuses at once.
#include "OstrelApp/Desktop/SingleInstance.hpp"

#include "../DesktopTestApp.hpp"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

struct Call {
    const char* method;
    QVariantList arguments;
};

// The answer to a call from another connection, with the owner's loop running.
QDBusMessage callFromOutside(const Call& call)
{
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "caller");
    QDBusMessage message = QDBusMessage::createMethodCall(SingleInstance::busName, SingleInstance::objectPath,
                                                          "org.freedesktop.Application", call.method);
    message.setArguments(call.arguments);
    QDBusPendingCall pending = caller.asyncCall(message, 5000);
    test::waitUntil([&] { return pending.isFinished(); });
    return pending.reply();
}

TEST(SingleInstanceBus, AQuittingOwnerRefusesOpenAndActivate)
{
    test::desktopTestApp();
    SingleInstance instance;
    ASSERT_EQ(instance.claim({}), SingleInstance::Claim::owned);
    std::vector<std::filesystem::path> opened;
    int activated = 0;
    instance.onOpen = [&](const std::vector<std::filesystem::path>& files, const std::vector<std::string>&) {
        opened = files;
    };
    instance.onActivate = [&] { ++activated; };
    bool quitting = false;
    instance.quitting = [&] { return quitting; };

    const Call open{"Open", {QStringList{"file:///tmp/a.wav"}, QVariantMap()}};
    const Call activate{"Activate", {QVariantMap()}};
    EXPECT_EQ(callFromOutside(open).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{"/tmp/a.wav"}));
    EXPECT_EQ(callFromOutside(activate).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(activated, 1);

    quitting = true;
    opened.clear();
    for (const Call& call : {open, activate}) {
        SCOPED_TRACE(call.method);
        const QDBusMessage answer = callFromOutside(call);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(answer.errorName().toStdString(), SingleInstance::quittingError);
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(activated, 1);
}

// The owner is served on this thread, which the claim itself keeps busy: the
// call cannot be answered before the claim gives up on an answer. The
// request was delivered, and the owner takes it once its loop runs again.
TEST(SingleInstanceBus, AnOwnerTooBusyToAnswerHasTheRequest)
{
    test::desktopTestApp();
    SingleInstance owner(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "busy-owner"));
    ASSERT_EQ(owner.claim({}), SingleInstance::Claim::owned);
    std::vector<std::filesystem::path> opened;
    std::vector<std::string> entries;
    owner.onOpen = [&](const std::vector<std::filesystem::path>& files, const std::vector<std::string>& kept) {
        opened = files;
        entries = kept;
    };

    // The launch keeps its file before the call; the kept entry goes with it.
    SingleInstance launch;
    std::vector<std::vector<std::filesystem::path>> kept;
    launch.keep = [&](const std::vector<std::filesystem::path>& files) {
        kept.push_back(files);
        return std::vector<std::string>{"ENTRY-1"};
    };
    EXPECT_EQ(launch.claim({"/tmp/late.wav"}, std::chrono::seconds(2)), SingleInstance::Claim::delivered);
    EXPECT_EQ(kept, (std::vector<std::vector<std::filesystem::path>>{{"/tmp/late.wav"}}))
        << "kept once, before the call";
    EXPECT_TRUE(test::waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{"/tmp/late.wav"}));
    EXPECT_EQ(entries, std::vector<std::string>{"ENTRY-1"});
}

struct EntriesCase {
    const char* name;
    QVariantMap platformData;
    std::vector<std::string> entries;
};

// Any caller may send anything in the platform data: only a list of strings,
// one for each URI, pairs entries with the files (the non-local URI's
// entry goes with it).
TEST(SingleInstanceBus, KeptEntriesPairWithTheFilesOnlyWhenTheyMatch)
{
    test::desktopTestApp();
    SingleInstance instance;
    ASSERT_EQ(instance.claim({}), SingleInstance::Claim::owned);
    std::vector<std::string> entries;
    int opens = 0;
    instance.onOpen = [&](const std::vector<std::filesystem::path>& files, const std::vector<std::string>& kept) {
        EXPECT_EQ(files, (std::vector<std::filesystem::path>{"/tmp/a.wav", "/tmp/b.wav"}));
        entries = kept;
        ++opens;
    };
    const QString key = QString::fromLatin1(SingleInstance::entriesKey);
    const QStringList uris{"file:///tmp/a.wav", "https://example.org/x.wav", "file:///tmp/b.wav"};
    for (const EntriesCase& c : std::vector<EntriesCase>{
             {"paired", {{key, QStringList{"A", "X", ""}}}, {"A", ""}},
             {"none sent", {}, {}},
             {"too few", {{key, QStringList{"A"}}}, {}},
             {"not strings", {{key, 7}}, {}},
         }) {
        SCOPED_TRACE(c.name);
        entries = {"unset"};
        const int before = opens;
        EXPECT_EQ(callFromOutside({"Open", {uris, c.platformData}}).type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(opens, before + 1);
        EXPECT_EQ(entries, c.entries);
    }
}

// Once the owner stops serving (its loop has ended), a call is refused by
// the bus thread without the owner's loop: here it never runs.
TEST(SingleInstanceBus, AnOwnerThatStoppedServingRefusesWithoutItsLoop)
{
    test::desktopTestApp();
    SingleInstance owner(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "ending-owner"));
    ASSERT_EQ(owner.claim({}), SingleInstance::Claim::owned);
    int reached = 0;
    owner.onOpen = [&](const std::vector<std::filesystem::path>&, const std::vector<std::string>&) { ++reached; };
    owner.stopServing();

    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "blocked-caller");
    QDBusMessage message = QDBusMessage::createMethodCall(SingleInstance::busName, SingleInstance::objectPath,
                                                          "org.freedesktop.Application", "Open");
    message << QStringList{"file:///tmp/a.wav"} << QVariantMap();
    const QDBusMessage answer = caller.call(message, QDBus::Block, 20000);
    EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(answer.errorName().toStdString(), "org.freedesktop.DBus.Error.UnknownObject");
    EXPECT_EQ(reached, 0);
}

} // namespace
