// The shell checks of ostrelctl app notify and app reveal: each command a
// process of its own, the servers fakes, answers sent as another program would.
#include "Support/JsonLines.hpp"
#include "Support/Patience.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace ostrel;
using nlohmann::json;

namespace {

// A single QCoreApplication is built on first use and never deleted; D-Bus calls need it to exist.
// argc and argv are static because Qt requires them to stay valid while the application lives.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Resolves a path under the build directory given by OSTREL_BUILD_DIR.
QString built(const std::string& relative) { return QString::fromStdString(std::string(OSTREL_BUILD_DIR) + "/" + relative); }

// Owns a child process started in the constructor. The destructor terminates it if it is still
// running, so a failed check leaves no fake server or waiting command behind.
class Process {
public:
    Process(const QString& program, const QStringList& arguments)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.start();
        // A failed start is not reported here; it shows later as an empty line or empty output.
        process_.waitForStarted(ostrel::test::patienceMs());
    }
    ~Process()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(ostrel::test::patienceMs());
        }
    }
    // The next line of stdout, without its newline ("" after 10 s).
    std::string line()
    {
        // Waits until a whole line is buffered. trimmed() strips the newline and surrounding
        // whitespace.
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(ostrel::test::patienceMs()))
                return {};
        return process_.readLine().trimmed().toStdString();
    }
    // The rest of stdout once the process has ended.
    std::string rest()
    {
        // Waits for the process to end first, so all of its stdout is buffered before reading.
        process_.waitForFinished(ostrel::test::patienceMs());
        return process_.readAllStandardOutput().toStdString();
    }

private:
    QProcess process_;
};

// Every command in this file runs under the "app" subcommand.
std::unique_ptr<Process> ostrelctl(const QStringList& arguments)
{
    return std::make_unique<Process>(built("tools/ostrelctl/ostrelctl"), QStringList{"app"} + arguments);
}

// Starts the command and returns its whole stdout once it exits.
std::string run(const QStringList& arguments) { return ostrelctl(arguments)->rest(); }

// Sends a method call to the fake server's control interface under the standard notifications name
// and path. The tests use Invoke and Close there to answer a notification as another program
// would. A failed call fails the test.
void control(const QString& method, const QVariantList& arguments)
{
    auto call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                               "org.ostrel.FakeNotifications", method);
    call.setArguments(arguments);
    const auto reply = QDBusConnection::sessionBus().call(call);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// Takes the id from a "posted N" line; 7 is the length of "posted ". A shorter line fails the
// check and gives 0.
uint idOf(const std::string& posted)
{
    EXPECT_EQ(posted.rfind("posted ", 0), 0u) << posted;
    return posted.size() > 7 ? static_cast<uint>(std::stoul(posted.substr(7))) : 0;
}

class NotifyCommands : public ::testing::Test {
protected:
    // The application must exist before any session-bus use. The fake server writes one JSON line
    // per notification into this log.
    void SetUp() override
    {
        app();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "runs under dbus-run-session";
        env.setMessagesLocale("en_US.UTF-8");
        log = env.root() / "n.jsonl";
    }

    // Waits for the server's "ready" line, so no command runs before the fake is on the bus. caps
    // is the capability list the fake announces.
    void startServer(const QString& caps)
    {
        server = std::make_unique<Process>(built("tests/Fakes/FakeNotifyd/fake-notifyd"),
                                           QStringList{"--log", QString::fromStdString(log.string()), "--caps", caps});
        ASSERT_EQ(server->line(), "ready");
    }

    test::TempEnvironment env;
    std::filesystem::path log;
    std::unique_ptr<Process> server;
};

// With no server, notify prints "not posted". With --fallback it instead names the menu prompt to
// show.
TEST_F(NotifyCommands, WithoutAServer)
{
    EXPECT_EQ(run({"notify", "callDetected"}), "not posted\n");
    EXPECT_EQ(run({"notify", "--fallback", "callDetected"}), "fallback recordCall\n");
}

TEST_F(NotifyCommands, WhatGoesOnTheBus)
{
    // Each run posts a new notification with the next id. Two callDetected notifications are
    // separate ones, with replaces_id 0.
    startServer("body,actions,body-markup");
    const std::string folder = (env.root() / "F").string();
    EXPECT_EQ(run({"notify", "callDetected"}), "posted 1\n");
    EXPECT_EQ(run({"notify", "callDetected"}), "posted 2\n");
    EXPECT_EQ(run({"notify", "callEnded"}), "posted 3\n");
    EXPECT_EQ(run({"notify", "transcriptReady", "--folder", QString::fromStdString(folder)}), "posted 4\n");
    EXPECT_EQ(run({"notify", "transcriptError", "--message", "a<b & c", "--engine", "gigaam"}), "posted 5\n");
    const auto lines = test::readJsonLines(log);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0]["id"], lines[1]["id"]);
    for (const auto& i : {0, 1}) {
        EXPECT_EQ(lines[i]["replaces_id"], 0);
        EXPECT_EQ(lines[i]["actions"], json({"record", "Record", "skip", "Skip"}));
        EXPECT_EQ(lines[i]["hints"]["urgency"], 2);
        EXPECT_EQ(lines[i]["hints"]["category"], "x-ostrel.call_detected");
        EXPECT_EQ(lines[i]["hints"]["desktop-entry"], "com.vendrix.Ostrel");
    }
    EXPECT_EQ(lines[2]["summary"], lines[0]["summary"]);
    EXPECT_EQ(lines[2]["actions"][0], "stop");
    EXPECT_EQ(lines[2]["actions"][2], "continue");
    EXPECT_EQ(lines[3]["actions"][0], "open_transcript");
    EXPECT_EQ(lines[3]["actions"][2], "reveal");
    EXPECT_EQ(lines[3]["hints"]["urgency"], 1);
    // The folder path must not appear anywhere in what goes on the bus.
    EXPECT_EQ(lines[3].dump().find(folder), std::string::npos) << lines[3].dump();
    // The server announces body-markup, so "<" and "&" in the message are escaped.
    EXPECT_EQ(lines[4]["body"], "a&lt;b &amp; c");
    // transcriptError offers only the default action, with an empty label.
    EXPECT_EQ(lines[4]["actions"], json({"default", ""}));
}

TEST_F(NotifyCommands, AnswersThatCountAndThoseThatDoNot)
{
    startServer("body,actions,body-markup");
    const std::string folder = (env.root() / "F").string();

    // --wait-action keeps the command running after it prints "posted N". The id is read from that
    // first line and an action is invoked on it. The command then prints the callback the action
    // maps to, with its folder or engine.
    auto ready = ostrelctl({"notify", "transcriptReady", "--folder", QString::fromStdString(folder), "--wait-action", "5"});
    control("Invoke", {idOf(ready->line()), QString("open_transcript")});
    EXPECT_EQ(ready->rest(), "onOpenTranscript " + folder + "\n");

    auto missing = ostrelctl({"notify", "transcriptError", "--message", "x", "--engine", "gigaam", "--wait-action", "5"});
    control("Invoke", {idOf(missing->line()), QString("default")});
    EXPECT_EQ(missing->rest(), "onMissingModelTapped gigaam\n");

    // Forged from another connection, an unknown id, a closed id.
    auto call = ostrelctl({"notify", "callDetected", "--wait-action", "1.5"});
    // Three answers to this id follow, and none of them may count. First, a signal sent from the
    // test's own connection. Second, an Invoke for an unknown id. Third, an Invoke after the
    // notification is closed. After 1.5 s the command reports no action.
    const uint id = idOf(call->line());
    auto forged = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                             "ActionInvoked");
    forged << id << QString("record");
    ASSERT_TRUE(QDBusConnection::sessionBus().send(forged));
    control("Invoke", {uint(9999), QString("record")});
    control("Close", {id, uint(2)});
    control("Invoke", {id, QString("record")});
    EXPECT_EQ(call->rest(), "no action\n");
}

TEST_F(NotifyCommands, WithoutActionsThePromptsGoToTheMenu)
{
    // The server announces no actions. A prompt that needs them goes to the menu through
    // --fallback and posts nothing. A notification without actions is still posted.
    startServer("body");
    EXPECT_EQ(run({"notify", "--fallback", "callEnded"}), "fallback stopRecording\n");
    EXPECT_TRUE(test::readJsonLines(log).empty());
    EXPECT_EQ(run({"notify", "recordingSaved"}), "posted 1\n");
    EXPECT_EQ(test::readJsonLines(log).size(), 1u);
}

TEST_F(NotifyCommands, RevealAnAwkwardPath)
{
    // The fake file manager logs each call it receives. The path has non-ASCII letters, a space
    // and a percent sign, and the URI passed to ShowItems must carry them percent-encoded, "%"
    // itself as "%25".
    const auto fmLog = env.root() / "fm.jsonl";
    Process manager(built("tests/Fakes/FakeFileManager/fake-filemanager"),
                    {"--log", QString::fromStdString(fmLog.string())});
    ASSERT_EQ(manager.line(), "ready");
    const auto path = env.root() / "Моя папка 100%";
    EXPECT_EQ(run({"reveal", QString::fromStdString(path.string())}), "file manager\n");
    const auto lines = test::readJsonLines(fmLog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["method"], "ShowItems");
    const std::string uri = lines[0]["uris"][0];
    EXPECT_NE(uri.find("/%D0%9C%D0%BE%D1%8F%20%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0%20100%25"), std::string::npos) << uri;
}

} // namespace
