// The real program on Xvfb, with fake-tray-host and fake-notifyd (or with no
// tray host: the status window), when the transcription service cannot be
// started or is out for a while: what the tray's status row, menu and recent
// rows show and which banners come, from the first second of the wait to its
// end, and that the recording action stays one while sessions wait, in
// English and in Russian.
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/JsonLines.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::test::Child;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::run;
using Status = ostrel::SessionMeta::Transcript::Status;

const std::string kNotifyd = std::string(OSTREL_BUILD_DIR) + "/tests/Fakes/FakeNotifyd/fake-notifyd";
// What the user reads, by interface language.
struct Texts {
    const char* language;
    std::string waitBanner;  // title: body
    std::string waitingTwo;  // the status row with two sessions waiting
    std::string waitingOne;
    std::string cancel;      // the item that stops the waiting sessions
    std::string start;       // the recording action
    std::string ready;
    std::string readyBanner; // the title of a transcript's banner
    std::string failed;      // what a failure's status row and banner begin with
    std::string rowWaiting;  // how a waiting session's recent row ends
    std::string rowCancelled;
    std::string rowTranscribing;
    std::string givenUpBanner; // two sessions, when no service could be started
    std::string rowNextStart;
};

const Texts kTexts[] = {
    {"en", "Transcription delayed: The transcription service is not available. Ostrel will try again.",
     "2 sessions wait for the transcription service", "1 session waits for the transcription service",
     "Cancel Transcription", "Start Recording", "Ready", "Transcript ready", "Error", " - waits for the transcription service",
     " - transcription cancelled", " - transcribing",
     "Transcription postponed: The transcription service could not be started. 2 sessions will be transcribed the "
     "next time Ostrel starts.",
     " - waits for the next start"},
    {"ru", "Расшифровка задерживается: Служба расшифровки недоступна. Ostrel попробует снова.",
     "2 сессии ждут службу расшифровки", "1 сессия ждёт службу расшифровки", "Отменить расшифровку", "Начать запись",
     "Готово", "Расшифровка готова", "Ошибка", " - ждёт службу расшифровки", " - расшифровка отменена",
     " - расшифровывается",
     "Расшифровка отложена: Не удалось запустить службу расшифровки. 2 сессии будут расшифрованы при следующем "
     "запуске Ostrel.",
     " - ждёт следующего запуска"},
};

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class ServiceWaitProgram : public ::testing::TestWithParam<Texts> {
protected:
    void SetUp() override
    {
        env.setMessagesLocale("en_US.UTF-8");
        env.set("LANGUAGE", GetParam().language);
        env.set("OSTREL_SERVICE_SOCKET", (env.root() / "service.sock").string());
        host.emplace(std::vector<std::string>{ostrel::test::desktop::trayHost, "serve"}, (dir / "host.out").string());
        notifyd.emplace(std::vector<std::string>{kNotifyd, "--log", (dir / "n.jsonl").string()},
                        (dir / "notifyd.out").string());
        ASSERT_TRUE(eventually([&] {
            return readFile(dir / "host.out").find("ready") != std::string::npos
                   && readFile(dir / "notifyd.out").find("ready") != std::string::npos;
        })) << "the fake desktop did not start";
        ostrel::test::desktop::skipOnboarding();
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "log:\n" << ostrel::test::desktop::programLog(env.home()) << "\nbanners:\n"
                      << nlohmann::json(banners()).dump(1) << "\n";
    }

    // A session the last run left pending, with its audio: the launch sends it.
    fs::path pendingSession(const std::string& name)
    {
        const fs::path folder = env.home() / "Documents/Ostrel" / name;
        fs::create_directories(folder);
        ostrel::SessionMetaFile::write(folder, ostrel::test::pendingMeta());
        ostrel::test::writeFile(folder / "source.m4a", "audio");
        return folder;
    }
    void startApp()
    {
        app.emplace(std::vector<std::string>{ostrel::test::desktop::app}, (dir / "app.out").string());
        ASSERT_TRUE(eventually([&] { return dump().has_value(); })) << "the program registered no item";
    }
    // The host's view; reading the menu opens it, as the user does.
    std::optional<nlohmann::json> dump()
    {
        const auto shown = run(ostrel::test::desktop::trayHost + " dump");
        if (shown.status != 0)
            return std::nullopt;
        auto parsed = nlohmann::json::parse(shown.out, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("menu") || !parsed["menu"].is_array() || parsed["menu"].empty())
            return std::nullopt;
        return parsed;
    }
    std::string statusRow()
    {
        const auto shown = dump();
        return shown ? (*shown)["menu"][0].value("label", "") : "";
    }
    // Every label of the menu's first level, as one opening shows them.
    std::vector<std::string> menuLabels()
    {
        std::vector<std::string> labels;
        if (const auto shown = dump())
            for (const auto& item : (*shown)["menu"])
                if (item.is_object())
                    labels.push_back(item.value("label", ""));
        return labels;
    }
    bool menuHas(const std::string& label)
    {
        const auto labels = menuLabels();
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
    // The recent rows that end so.
    long rowsEndingWith(const std::vector<std::string>& labels, const std::string& end)
    {
        return std::count_if(labels.begin(), labels.end(), [&](const std::string& label) {
            return label.rfind("\u2022 ", 0) == 0 || label.rfind("  ", 0) == 0 ? endsWith(label, end) : false;
        });
    }
    // "summary: body" of every banner shown.
    std::vector<std::string> banners()
    {
        std::vector<std::string> shown;
        for (const auto& line : ostrel::test::readJsonLines(dir / "n.jsonl"))
            if (line.contains("summary"))
                shown.push_back(line.value("summary", "") + ": " + line.value("body", ""));
        return shown;
    }
    long bannersSaying(const std::string& text)
    {
        const auto shown = banners();
        return std::count(shown.begin(), shown.end(), text);
    }
    void quit()
    {
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(), 0);
    }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    std::optional<Child> host, notifyd, app;
};

// No service can be started: the sessions the launch sends wait, told as a
// wait from its first second: one banner that says why and that Ostrel will
// try again (never "failed"), a status row that counts them at every opening
// (the first too, so no failure was shown before it) and recent rows that
// say they wait. The recording action stays "Start Recording", and "Cancel
// Transcription" is an item of its own: it stops them for good (recorded
// cancelled), the status reads ready again and their rows say cancelled.
TEST_P(ServiceWaitProgram, SessionsAServiceThatNeverStartsWaitsForAreShownAndCancelled)
{
    const Texts& texts = GetParam();
    env.set("OSTREL_SERVICE_EXEC", (dir / "no-service").string());
    const auto first = pendingSession("05.03.2024-14.30-call");
    const auto second = pendingSession("05.03.2024-15.30-call");
    startApp();
    // Both jobs have ended and their sessions wait; the menu was not opened
    // since, so its header is the status as it was shown all along.
    ASSERT_TRUE(eventually([&] {
        const std::string log = ostrel::test::desktop::programLog(env.home());
        return log.find("14.30-call did not reach its end") != std::string::npos
               && log.find("15.30-call did not reach its end") != std::string::npos;
    })) << "the sessions do not wait";
    EXPECT_EQ(bannersSaying(texts.waitBanner), 1) << "one banner tells of the wait";
    for (const auto& banner : banners())
        EXPECT_EQ(banner.find(texts.failed), std::string::npos) << banner;
    const auto labels = menuLabels();
    ASSERT_GE(labels.size(), 4u);
    EXPECT_EQ(labels[0], texts.waitingTwo);
    EXPECT_EQ(labels[2], texts.start) << "the recording action stays while sessions only wait";
    EXPECT_EQ(labels[3], texts.cancel) << "an item of its own";
    EXPECT_EQ(rowsEndingWith(labels, texts.rowWaiting), 2) << nlohmann::json(labels).dump(1);
    EXPECT_EQ(rowsEndingWith(labels, texts.rowTranscribing), 0);

    ASSERT_EQ(run(ostrel::test::desktop::trayHost + " click '" + texts.cancel + "'").status, 0);
    EXPECT_TRUE(eventually([&] { return statusRow() == texts.ready; })) << statusRow();
    EXPECT_FALSE(menuHas(texts.cancel));
    EXPECT_TRUE(eventually([&] { return rowsEndingWith(menuLabels(), texts.rowCancelled) == 2; }))
        << nlohmann::json(menuLabels()).dump(1);
    EXPECT_TRUE(eventually([&] {
        for (const auto& folder : {first, second})
            if (ostrel::SessionMetaFile::read(folder).transcript.status != Status::failed)
                return false;
        return true;
    }));
    for (const auto& folder : {first, second})
        EXPECT_EQ(ostrel::SessionMetaFile::read(folder).transcript.error,
                  std::optional<std::string>("transcription.cancelled"));
    quit();
}

// An X window's place and size on the screen, as xdotool reports them.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> geometryOf(const std::string& window)
{
    const auto shown = run("xdotool getwindowgeometry --shell " + window);
    Geometry g;
    int found = 0;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
        for (auto [name, value] : {std::pair{"X=", &g.x}, std::pair{"Y=", &g.y}, std::pair{"WIDTH=", &g.width},
                                   std::pair{"HEIGHT=", &g.height}}) {
            if (line.rfind(name, 0) == 0) {
                *value = std::atoi(line.c_str() + std::string(name).size());
                ++found;
            }
        }
    }
    if (shown.status != 0 || found != 4)
        return std::nullopt;
    return g;
}

// Without a tray host the status window stands in. While sessions wait, its
// Menu button pops the menu up at the button, and the menu's recording
// action (chosen with the keyboard, the first item) asks capture to record,
// as the recording key does: the waiting sessions are not cancelled. A host
// that comes up later shows them still waiting.
TEST_P(ServiceWaitProgram, WithoutATrayHostTheStatusWindowsMenuAndTheRecordingKeyLeaveTheWaitAlone)
{
    const Texts& texts = GetParam();
    host.reset(); // no tray on this desktop
    ASSERT_TRUE(eventually([&] { return !dump(); }));
    env.set("OSTREL_SERVICE_EXEC", (dir / "no-service").string());
    const auto first = pendingSession("05.03.2024-14.30-call");
    const auto second = pendingSession("05.03.2024-15.30-call");
    app.emplace(std::vector<std::string>{ostrel::test::desktop::app}, (dir / "app.out").string());
    const auto logged = [&](const std::string& line) {
        const std::string log = ostrel::test::desktop::programLog(env.home());
        long count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    };
    std::vector<std::string> window;
    ASSERT_TRUE(eventually([&] {
        window = ostrel::test::desktop::shownWindows("^Ostrel$");
        return window.size() == 1 && logged("-call did not reach its end") == 2;
    })) << "no status window, or the sessions do not wait";
    EXPECT_EQ(bannersSaying(texts.waitBanner), 1);
    const auto stillPending = [&] {
        for (const auto& folder : {first, second})
            EXPECT_EQ(ostrel::SessionMetaFile::read(folder).transcript.status, Status::pending) << folder;
    };
    const std::string recordAsked = "capture: context action -> start recording";

    const auto statusWindow = geometryOf(window.front());
    ASSERT_TRUE(statusWindow);
    const auto programWindows = [&] {
        std::set<std::string> ids;
        std::istringstream found(run("xdotool search --onlyvisible --pid " + std::to_string(app->pid())).out);
        for (std::string id; std::getline(found, id);)
            if (!id.empty())
                ids.insert(id);
        return ids;
    };
    const auto before = programWindows();
    ASSERT_EQ(run("xdotool windowfocus --sync " + window.front() + " key space").status, 0);
    std::optional<Geometry> menu;
    ASSERT_TRUE(eventually([&] {
        for (const auto& id : programWindows())
            if (!before.contains(id))
                menu = geometryOf(id);
        return menu.has_value();
    })) << "the menu did not pop up";
    // At its button, which sits at the window's bottom right.
    EXPECT_GE(menu->x, statusWindow->x) << "the menu popped up away from its button";
    EXPECT_LE(menu->x, statusWindow->x + statusWindow->width);
    EXPECT_GE(menu->y, statusWindow->y + statusWindow->height / 2);
    EXPECT_LE(menu->y, statusWindow->y + statusWindow->height + 40);
    // Capture has no sound server here (its runtime folder is the test's):
    // asked to record, it opens onboarding instead.
    ASSERT_EQ(run("xdotool key Down Return").status, 0);
    ASSERT_TRUE(eventually([&] { return logged(recordAsked) == 1; })) << "the menu's first item did not ask to record";
    stillPending();

    ASSERT_EQ(run("xdotool key super+shift+l").status, 0);
    ASSERT_TRUE(eventually([&] { return logged(recordAsked) == 2; })) << "the recording key did not ask to record";
    EXPECT_EQ(logged("context action -> cancel transcription"), 0);
    stillPending();

    // A host that comes up now shows the sessions still waiting.
    host.emplace(std::vector<std::string>{ostrel::test::desktop::trayHost, "serve"}, (dir / "host2.out").string());
    EXPECT_TRUE(eventually([&] { return statusRow() == texts.waitingTwo; })) << statusRow();
    stillPending();
    quit();
}

// The service is out when the launch sends a session and comes back a little
// later: the session waits, shown on the status row, and goes out at the next
// ask; its transcript is announced and the status reads ready, with no other
// banner than the wait's and the transcript's.
TEST_P(ServiceWaitProgram, ASessionThatWaitedGoesOutOnceTheServiceIsBack)
{
    const Texts& texts = GetParam();
    ostrel::test::useStubService(env);
    ostrel::test::writeFile(env.root() / "script.json", R"({"transcribeRecorded": {"reply": null}})");
    // The service can start only once the flag is there.
    const fs::path back = dir / "service-back";
    const fs::path service = dir / "service";
    ostrel::test::writeFile(service, "#!/bin/sh\n[ -e '" + back.string() + "' ] || exit 1\nexec '"
                                         + std::string(OSTREL_BUILD_DIR)
                                         + "/tests/Stubs/OstrelServiceStub/OstrelServiceStub' \"$@\"\n");
    fs::permissions(service, fs::perms::owner_all);
    env.set("OSTREL_SERVICE_EXEC", service.string());
    const auto folder = pendingSession("05.03.2024-14.30-call");
    startApp();
    ASSERT_TRUE(eventually([&] { return statusRow() == texts.waitingOne; })) << statusRow();
    ostrel::test::writeFile(back, "");
    const fs::path jobs = env.root() / "stub-jobs.log";
    const auto sent = [&] { return fs::exists(jobs) && readFile(jobs).find(folder.string()) != std::string::npos; };
    EXPECT_TRUE(eventually(sent))
        << "the session did not go out";
    EXPECT_TRUE(eventually([&] { return statusRow() == texts.ready; })) << statusRow();
    const auto shown = banners();
    ASSERT_EQ(shown.size(), 2u) << nlohmann::json(shown).dump();
    EXPECT_EQ(shown[0], texts.waitBanner);
    EXPECT_EQ(shown[1].rfind(texts.readyBanner + ": ", 0), 0u) << shown[1];
    quit();
    ostrel::test::stopStubService(env);
}

// The service's socket held by a listener that takes connections and never
// greets: the launch's job waits for an answer that does not come.
class SilentListener {
public:
    explicit SilentListener(const fs::path& path) : path_(path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        if (name.size() >= sizeof address.sun_path)
            throw std::runtime_error("socket path too long: " + name);
        std::copy(name.begin(), name.end(), address.sun_path);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on " + name);
    }
    ~SilentListener() { close(); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    // Gone: the connections it never took are reset.
    void close()
    {
        if (fd_ < 0)
            return;
        ::close(fd_);
        fd_ = -1;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// "Cancel Transcription" while the launch's job waits on a service that
// never greets: the status reads ready at once and the session is recorded
// cancelled; when the job's link then fails, nothing is told (no banner, no
// error status) and the session stays cancelled, so no launch sends it.
TEST_P(ServiceWaitProgram, ACancelHoldsForAJobThatNeverReachedAService)
{
    const Texts& texts = GetParam();
    env.set("OSTREL_SERVICE_EXEC", (dir / "no-service").string());
    SilentListener silent(env.root() / "service.sock");
    const auto folder = pendingSession("05.03.2024-14.30-call");
    startApp();
    ASSERT_TRUE(eventually([&] { return menuHas(texts.cancel); })) << statusRow();
    const auto bannersBefore = banners();
    ASSERT_EQ(run(ostrel::test::desktop::trayHost + " click '" + texts.cancel + "'").status, 0);
    EXPECT_TRUE(eventually([&] { return statusRow() == texts.ready; })) << statusRow();
    const auto cancelled = [&] {
        const auto meta = ostrel::SessionMetaFile::read(folder);
        return meta.transcript.status == Status::failed
               && meta.transcript.error == std::optional<std::string>("transcription.cancelled");
    };
    EXPECT_TRUE(eventually(cancelled)) << "the cancel was not recorded while the job waits";

    silent.close(); // the job's link fails now
    ASSERT_TRUE(eventually([&] {
        return ostrel::test::desktop::programLog(env.home()).find("ended after its cancel") != std::string::npos;
    })) << "the cancelled job did not end";
    EXPECT_EQ(banners(), bannersBefore) << "something was told after the cancel";
    EXPECT_EQ(statusRow(), texts.ready);
    EXPECT_TRUE(cancelled());
    quit();
}

// No service can ever be started: after the last of the scheduler's asks
// (2, 10, 30, 60, 120 and 300 s after the wait began) the wait is given up.
// One banner says the sessions are transcribed the next time Ostrel starts,
// every row says so (never "transcribing"), nothing is left to cancel, and
// the sessions stay pending for that start.
TEST_P(ServiceWaitProgram, AWaitThatIsGivenUpLeavesRowsThatWaitForTheNextStart)
{
    const Texts& texts = GetParam();
    env.set("OSTREL_SERVICE_EXEC", (dir / "no-service").string());
    const auto first = pendingSession("05.03.2024-14.30-call");
    const auto second = pendingSession("05.03.2024-15.30-call");
    startApp();
    ASSERT_TRUE(eventually([&] { return statusRow() == texts.waitingTwo; })) << statusRow();
    const auto asks = std::chrono::seconds(2 + 10 + 30 + 60 + 120 + 300);
    ASSERT_TRUE(eventually([&] { return bannersSaying(texts.givenUpBanner) == 1; },
                           asks + ostrel::test::patience()))
        << nlohmann::json(banners()).dump(1);
    const auto labels = menuLabels();
    EXPECT_EQ(rowsEndingWith(labels, texts.rowNextStart), 2) << nlohmann::json(labels).dump(1);
    EXPECT_EQ(rowsEndingWith(labels, texts.rowTranscribing), 0);
    EXPECT_EQ(rowsEndingWith(labels, texts.rowWaiting), 0);
    EXPECT_FALSE(menuHas(texts.cancel));
    for (const auto& folder : {first, second})
        EXPECT_EQ(ostrel::SessionMetaFile::read(folder).transcript.status, Status::pending) << folder;
    quit();
}

INSTANTIATE_TEST_SUITE_P(Languages, ServiceWaitProgram, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.language); });

} // namespace
