// FdoNotificationBackend and FreedesktopFileViewer against the fake servers:
// what goes on the bus, which answers count, and the fallbacks.
#include "OstrelApp/AppNotificationFallback.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/Desktop/FdoNotificationBackend.hpp"
#include "OstrelApp/Desktop/FreedesktopFileViewer.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "Support/JsonLines.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using namespace ostrel;
using test::waitUntil;
using nlohmann::json;

namespace {

// Returns once this process has handled every message the bus had routed to
// it: the bus answers this call after delivering them, and the loop then runs
// what they queued. (A message of another connection is routed once that
// connection's next call has been answered.)
void settle()
{
    // The bus daemon answers this round trip only after it has delivered what it routed to this
    // connection earlier, so the reply doubles as a barrier. The name is always registered, so
    // only the reply's validity is checked. A failed ASSERT here returns from settle only, not
    // from the calling test.
    ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.DBus").isValid());
    ASSERT_TRUE(test::spinPast(std::chrono::milliseconds(0)));
}

// A fake server program, stopped with the fixture.
class FakeProgram {
public:
    // The fake is run from the build directory's tests/Fakes folder. It counts as ready only if it
    // started, printed a line within the patience limit, and that line trimmed is exactly "ready".
    // Any failure leaves ready_ false instead of throwing, so every caller must assert ready().
    FakeProgram(const std::string& name, QStringList arguments)
    {
        process_.setProgram(QString::fromStdString(std::string(OSTREL_BUILD_DIR) + "/tests/Fakes/" + name));
        process_.setArguments(arguments);
        process_.start();
        // The && chain short-circuits, so readLine is tried only once output has arrived.
        // trimmed() drops the line end before the comparison.
        ready_ = process_.waitForStarted(ostrel::test::patienceMs()) && process_.waitForReadyRead(ostrel::test::patienceMs()) &&
                 process_.readLine().trimmed() == "ready";
    }
    // On Unix, terminate sends SIGTERM. Waiting for the exit keeps the old fake from still running
    // when a later test starts its own.
    ~FakeProgram()
    {
        process_.terminate();
        process_.waitForFinished(ostrel::test::patienceMs());
    }
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

class NotificationsDbus : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::desktopTestApp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "runs under dbus-run-session";
        // The log lives in the fixture's temporary environment, so each test reads only what its
        // own server wrote.
        log = env.root() / "n.jsonl";
    }

    // caps goes verbatim to the fake as a comma-separated list, as in "body,actions,body-markup".
    // The fake writes one JSON line per request it gets into log.
    void startServer(const QString& caps)
    {
        server = std::make_unique<FakeProgram>(
            "FakeNotifyd/fake-notifyd",
            QStringList{"--log", QString::fromStdString(log.string()), "--caps", caps});
        ASSERT_TRUE(server->ready());
    }

    // The backend and Notifications, made after the server is up (as the
    // program refreshes at start-up).
    void makeNotifications()
    {
        // The backend is made first because Notifications is given *backend. Members are destroyed
        // in reverse order of declaration, so notifications goes before backend, and both go
        // before server.
        backend = std::make_unique<FdoNotificationBackend>();
        notifications = std::make_unique<Notifications>(strings, *backend);
        notifications->registerCategories();
        // Authorization is read here, once. A server that starts later is seen only after another
        // refreshAuthorization call.
        notifications->refreshAuthorization();
        // Every callback appends a line to calls, so tests can compare the exact order in which
        // actions arrived.
        notifications->onRecord = [this] { calls.push_back("onRecord"); };
        notifications->onOpenTranscript = [this](const auto& f) { calls.push_back("onOpenTranscript " + f.string()); };
        notifications->onMissingModelTapped = [this](const auto& e) { calls.push_back("onMissingModelTapped " + e); };
    }

    // post gets a completion that records the answer. The wait ends when that completion has run.
    // nullopt comes back both when the post answered no id and when the wait timed out; in the
    // timeout case the EXPECT fails as well.
    std::optional<std::uint32_t> postAndWait(const std::function<void(Notifications::PostDone)>& post)
    {
        bool answered = false;
        std::optional<std::uint32_t> id;
        post([&](std::optional<std::uint32_t> i) {
            answered = true;
            id = i;
        });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
        return id;
    }

    // Calls the fake's control interface, which emits from the owner.
    static void control(const QString& method, const QVariantList& arguments)
    {
        // Calling the well-known notifications name reaches whichever process owns it, here the
        // fake, on its own control interface. The call blocks until answered, and any error reply
        // fails with its message.
        auto call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                   "org.ostrel.FakeNotifications", method);
        call.setArguments(arguments);
        const auto reply = QDBusConnection::sessionBus().call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // env is declared first so it is destroyed last, after the server that writes into it has
    // stopped.
    test::TempEnvironment env;
    std::filesystem::path log;
    AppStrings strings = AppStrings::loadBundled("en");
    std::unique_ptr<FakeProgram> server;
    std::unique_ptr<FdoNotificationBackend> backend;
    std::unique_ptr<Notifications> notifications;
    std::vector<std::string> calls;
};

TEST_F(NotificationsDbus, NotifyCarriesHintsUrgencyAndActions)
{
    startServer("body,actions,body-markup");
    makeNotifications();
    ASSERT_TRUE(notifications->authorizationGranted());
    const std::string folder = (env.root() / "secret-session").string();
    // Two identical posts get distinct ids. Together with replaces_id 0 on every line, this shows
    // a repost is a new banner, not a replacement.
    const auto a = postAndWait([&](auto done) { notifications->postCallDetected(done); });
    const auto b = postAndWait([&](auto done) { notifications->postCallDetected(done); });
    postAndWait([&](auto done) { notifications->postCallEnded(done); });
    postAndWait([&](auto done) { notifications->postTranscriptReady(folder, "Call", "10:05", "3 minutes", 2, done); });
    postAndWait([&](auto done) { notifications->postTranscriptError("a<b & c", "gigaam", done); });
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);

    // Each post waited for its answer before the next, so the five lines are in posting order.
    const auto lines = test::readJsonLines(log);
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines) {
        EXPECT_EQ(line["app_name"], "Ostrel");
        EXPECT_EQ(line["replaces_id"], 0);
        EXPECT_EQ(line["app_icon"], "com.vendrix.Ostrel");
        // An expire_timeout of -1 asks the server for its default timeout, per the notifications
        // specification.
        EXPECT_EQ(line["expire_timeout"], -1);
        EXPECT_EQ(line["hints"]["desktop-entry"], "com.vendrix.Ostrel");
        // Nothing but the banner's own texts: no folder anywhere.
        EXPECT_EQ(line.dump().find("secret-session"), std::string::npos) << line.dump();
    }
    EXPECT_EQ(lines[0]["actions"], json({"record", "Record", "skip", "Skip"}));
    // In the specification's urgency byte, 2 is critical and 1 (checked below) is normal.
    EXPECT_EQ(lines[0]["hints"]["urgency"], 2);
    EXPECT_EQ(lines[0]["hints"]["category"], "x-ostrel.call_detected");
    EXPECT_EQ(lines[0]["summary"], "Call detected");
    EXPECT_EQ(lines[1]["id"], *b);
    // The call-ended prompt reuses the call-detected summary; only its actions, stop and continue,
    // set it apart.
    EXPECT_EQ(lines[2]["summary"], "Call detected");
    EXPECT_EQ(lines[2]["actions"], json({"stop", "Stop", "continue", "Continue"}));
    EXPECT_EQ(lines[3]["actions"], json({"open_transcript", "Open Transcript", "reveal", "Show in File Manager"}));
    EXPECT_EQ(lines[3]["hints"]["urgency"], 1);
    EXPECT_EQ(lines[3]["hints"]["category"], "x-ostrel.transcript_ready");
    // The server advertised body-markup, so < and & in the body are sent as entities. The next
    // test shows the same text left raw without it.
    EXPECT_EQ(lines[4]["body"], "a&lt;b &amp; c");
    // The "default" key is the action a server invokes when the banner itself is clicked; its
    // label is empty.
    EXPECT_EQ(lines[4]["actions"], json({"default", ""}));
    EXPECT_EQ(lines[4]["hints"]["category"], "x-ostrel.transcript_error");
}

TEST_F(NotificationsDbus, BodyStaysPlainWithoutMarkup)
{
    startServer("body,actions");
    makeNotifications();
    postAndWait([&](auto done) { notifications->postRecordingError("a<b & c", done); });
    const auto lines = test::readJsonLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["body"], "a<b & c");
}

TEST_F(NotificationsDbus, OnlyTheOwnersAnswersForLiveIdsCount)
{
    startServer("body,actions");
    makeNotifications();
    const std::string folder = (env.root() / "s1").string();
    const auto ready = postAndWait([&](auto done) { notifications->postTranscriptReady(folder, "Call", "", "", 1, done); });
    const auto missing = postAndWait([&](auto done) { notifications->postTranscriptError("x", "gigaam", done); });
    const auto call = postAndWait([&](auto done) { notifications->postCallDetected(done); });
    ASSERT_TRUE(ready && missing && call);

    // A forged signal from another connection of the same bus.
    auto forger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "forger");
    auto forged = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                             "ActionInvoked");
    // The forged pair aims at live ids: the call prompt with "record", and the ready banner closed
    // with reason 2.
    forged << uint(*call) << QString("record");
    ASSERT_TRUE(forger.send(forged));
    auto forgedClose = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                  "NotificationClosed");
    forgedClose << uint(*ready) << uint(2);
    ASSERT_TRUE(forger.send(forgedClose));
    // This round trip makes the bus route the forger's two signals first; settle then lets this
    // process handle them.
    ASSERT_TRUE(forger.interface()->isServiceRegistered("org.freedesktop.DBus").isValid());
    settle();
    EXPECT_TRUE(calls.empty());
    // Neither forged signal had any effect: no callback ran, and all three banners still count as
    // shown.
    EXPECT_EQ(notifications->shownCount(), 3u);

    control("Invoke", {uint(*ready), QString("open_transcript")});
    control("Invoke", {uint(*missing), QString("default")});
    // 9999 was never handed out, so its action must be ignored even though it comes from the
    // owner.
    control("Invoke", {uint(9999), QString("record")});
    // Waiting for two callbacks and then settling gives the third invocation its chance too, so
    // the exact two-item list proves 9999 was dropped.
    ASSERT_TRUE(waitUntil([&] { return calls.size() >= 2; }));
    settle();
    // The error banner's "default" action reports the engine name that was given to
    // postTranscriptError.
    EXPECT_EQ(calls, (std::vector<std::string>{"onOpenTranscript " + folder, "onMissingModelTapped gigaam"}));

    calls.clear();
    control("Close", {uint(*call), uint(2)});
    // A close from the owner removes the id from the shown set. After that, an action on the same
    // id counts for nothing.
    ASSERT_TRUE(waitUntil([&] { return notifications->shownCount() == 2; }));
    control("Invoke", {uint(*call), QString("record")});
    settle();
    EXPECT_TRUE(calls.empty());
    QDBusConnection::disconnectFromBus("forger");
}

TEST_F(NotificationsDbus, WithdrawnPromptIsClosedOnTheServer)
{
    startServer("body,actions");
    makeNotifications();
    const auto id = postAndWait([&](auto done) { notifications->postCallEnded(done); });
    ASSERT_TRUE(id);
    notifications->withdrawCallPrompt("call_ended");
    ASSERT_TRUE(waitUntil([&] { return test::readJsonLines(log).size() == 2; }));
    // The fake logs a close request as {"closed": id}, written after the Notify line.
    EXPECT_EQ(test::readJsonLines(log)[1], json({{"closed", *id}}));
}

TEST_F(NotificationsDbus, WithoutActionsTheCallPromptsGoToTheMenu)
{
    // Only "body" is advertised, so notifications are granted but actions are not supported.
    startServer("body");
    makeNotifications();
    EXPECT_TRUE(notifications->authorizationGranted());
    EXPECT_FALSE(notifications->actionsSupported());
    // A manual clock starting at the current time and a manual executor; neither is advanced in
    // this test.
    const ManualWallClock clock(WallClock::system().now());
    ManualExecutor executor;
    MenuBarController menu(strings, clock, executor);
    const AppNotificationFallback fallback{*notifications, menu};
    // Without actions, callEnded returns false and the stop prompt is put in the menu instead.
    // After settling, the log shows nothing was sent.
    EXPECT_FALSE(fallback.callEnded());
    EXPECT_EQ(menu.prompt(), MenuPrompt::stopRecording);
    settle();
    EXPECT_TRUE(test::readJsonLines(log).empty());
    // A banner that needs no actions is still posted in the same setup.
    EXPECT_TRUE(postAndWait([&](auto done) { notifications->postRecordingSaved(done); }));
    EXPECT_EQ(test::readJsonLines(log).size(), 1u);
}

TEST_F(NotificationsDbus, NoServerPostsNothing)
{
    // No server is started, so nobody owns the notifications name when authorization is read.
    makeNotifications();
    EXPECT_FALSE(notifications->authorizationGranted());
    EXPECT_NE(notifications->currentAuthorizationStatus(), NotificationAuthorization::authorized);
    // With no server, a post answers nullopt, and the fallback's callDetected puts the record
    // prompt in the menu.
    EXPECT_FALSE(postAndWait([&](auto done) { notifications->postCallDetected(done); }));
    const ManualWallClock clock(WallClock::system().now());
    ManualExecutor executor;
    MenuBarController menu(strings, clock, executor);
    EXPECT_FALSE((AppNotificationFallback{*notifications, menu}.callDetected()));
    EXPECT_EQ(menu.prompt(), MenuPrompt::recordCall);
}

TEST_F(NotificationsDbus, ServerArrivingLaterIsTheOneWhoseAnswersCount)
{
    makeNotifications();
    startServer("body,actions");
    // Authorization is read again once the server is up; only then is its action accepted and
    // turned into onRecord.
    notifications->refreshAuthorization();
    ASSERT_TRUE(notifications->authorizationGranted());
    const auto id = postAndWait([&](auto done) { notifications->postCallDetected(done); });
    ASSERT_TRUE(id);
    control("Invoke", {uint(*id), QString("record")});
    ASSERT_TRUE(waitUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<std::string>{"onRecord"}));
}

// Stand-in programs that record their arguments, alone on PATH (so a real
// desktop's programs are not found); PATH is restored with the object.
class FakePrograms {
public:
    // PATH is replaced by dir alone and overwritten with setenv's flag 1. An unset PATH is later
    // restored as an empty string.
    explicit FakePrograms(const std::filesystem::path& dir) : dir_(dir)
    {
        std::filesystem::create_directories(dir_);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", dir_.c_str(), 1);
    }
    ~FakePrograms() { ::setenv("PATH", oldPath_.c_str(), 1); }

    // NAME writes its arguments, one a line, to NAME.args.
    void add(const std::string& name) const
    {
        {
            std::ofstream script(dir_ / name);
            script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args(name).string() << "'\n";
        }
        // owner_all replaces the file's permissions with read, write and execute for the owner,
        // which is enough to run it.
        std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all);
    }
    std::filesystem::path args(const std::string& name) const { return dir_ / (name + ".args"); }
    // What NAME was given, once it has run ("" after 5 s).
    std::string argumentsOf(const std::string& name) const
    {
        const auto file = args(name);
        // The shell's > creates the file before printf writes to it, so the wait requires a
        // non-empty file, not just an existing one. On timeout the result is "".
        if (!waitUntil([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; }))
            return {};
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path dir_;
    std::string oldPath_;
};

TEST_F(NotificationsDbus, DeniedOpensTheDesktopsSettings)
{
    struct Case {
        std::vector<std::string> installed;
        std::string started, arguments;
    };
    // With both programs installed, gnome-control-center is preferred and gets "notifications".
    // With systemsettings alone, it gets "kcm_notifications".
    const std::vector<Case> cases = {
        {{"gnome-control-center", "systemsettings"}, "gnome-control-center", "notifications\n"},
        {{"systemsettings"}, "systemsettings", "kcm_notifications\n"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].started);
        // Each case gets its own bin folder, so an args file from an earlier case cannot satisfy a
        // later one. makeNotifications replaces the previous case's objects.
        const FakePrograms programs(env.root() / ("bin" + std::to_string(i)));
        for (const auto& name : cases[i].installed)
            programs.add(name);
        makeNotifications();
        // With no server on the bus, the status reads as denied.
        ASSERT_EQ(notifications->currentAuthorizationStatus(), NotificationAuthorization::denied);
        // enableOrOpenSettings answers false and starts the desktop's settings program instead.
        EXPECT_FALSE(notifications->enableOrOpenSettings());
        EXPECT_FALSE(notifications->authorizationGranted());
        EXPECT_EQ(programs.argumentsOf(cases[i].started), cases[i].arguments);
    }
}

class FileViewerDbus : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::desktopTestApp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    }
    test::TempEnvironment env;
};

TEST_F(FileViewerDbus, ShowItemsWithAnAwkwardPath)
{
    const auto log = env.root() / "fm.jsonl";
    FakeProgram manager("FakeFileManager/fake-filemanager", {"--log", QString::fromStdString(log.string())});
    ASSERT_TRUE(manager.ready());
    const auto path = env.root() / "Моя папка 100%";
    FreedesktopFileViewer viewer;
    std::optional<bool> byFileManager;
    // onRevealed(true) means a file manager took the request over the bus.
    viewer.onRevealed = [&](bool b) { byFileManager = b; };
    viewer.reveal(path);
    ASSERT_TRUE(waitUntil([&] { return byFileManager.has_value(); }));
    EXPECT_TRUE(*byFileManager);
    ASSERT_TRUE(waitUntil([&] { return !test::readJsonLines(log).empty(); }));
    const auto line = test::readJsonLines(log)[0];
    // The path need not exist. The fake receives ShowItems with a URI, not a plain path.
    EXPECT_EQ(line["method"], "ShowItems");
    const std::string uri = line["uris"][0];
    const std::string tail = "/%D0%9C%D0%BE%D1%8F%20%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0%20100%25";
    EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
    ASSERT_GE(uri.size(), tail.size());
    EXPECT_EQ(uri.substr(uri.size() - tail.size()), tail);
}

TEST_F(FileViewerDbus, WithoutAFileManagerXdgOpenGetsTheParent)
{
    // PATH holds only the recorded xdg-open, and no fake file manager is started.
    const FakePrograms programs(env.root() / "bin");
    programs.add("xdg-open");
    const auto path = env.root() / "a folder; rm -rf x" / "session";
    FreedesktopFileViewer viewer;
    std::optional<bool> byFileManager;
    viewer.onRevealed = [&](bool b) { byFileManager = b; };
    viewer.reveal(path);
    ASSERT_TRUE(waitUntil([&] { return byFileManager.has_value(); }));
    EXPECT_FALSE(*byFileManager);
    // The fallback opens the parent folder, not the session itself. A single line in the args file
    // shows the name with spaces and ; arrived as one argument.
    EXPECT_EQ(programs.argumentsOf("xdg-open"), (env.root() / "a folder; rm -rf x").string() + "\n");
}

} // namespace
