// The real program on Xvfb, with fake-tray-host and fake-notifyd, when the
// transcription service cannot be started or is out for a while: what the
// tray's status row and menu show and which banners come, from the first
// failure to the end of the wait, in English and in Russian.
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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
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
    std::string cancel;      // the context item
    std::string ready;
    std::string readyBanner; // the title of a transcript's banner
};

const Texts kTexts[] = {
    {"en", "Transcription failed: The transcription service is not available. Ostrel will try again.",
     "2 sessions wait for the transcription service", "1 session waits for the transcription service",
     "Cancel Transcription", "Ready", "Transcript ready"},
    {"ru", "Ошибка расшифровки: Служба расшифровки недоступна. Ostrel попробует снова.",
     "2 сессии ждут службу расшифровки", "1 сессия ждёт службу расшифровки", "Отменить расшифровку", "Готово",
     "Расшифровка готова"},
};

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
    bool menuHas(const std::string& label)
    {
        const auto shown = dump();
        if (!shown)
            return false;
        for (const auto& item : (*shown)["menu"])
            if (item.is_object() && item.value("label", "") == label)
                return true;
        return false;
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

// No service can be started: the sessions the launch sends are told at once
// (one banner for the wait: not available, Ostrel will try again), the
// status row counts them and the menu offers to cancel; "Cancel
// Transcription" stops them for good (recorded cancelled) and the status
// reads ready again.
TEST_P(ServiceWaitProgram, SessionsAServiceThatNeverStartsWaitsForAreShownAndCancelled)
{
    const Texts& texts = GetParam();
    env.set("OSTREL_SERVICE_EXEC", (dir / "no-service").string());
    const auto first = pendingSession("05.03.2024-14.30-call");
    const auto second = pendingSession("05.03.2024-15.30-call");
    startApp();
    ASSERT_TRUE(eventually([&] { return statusRow() == texts.waitingTwo; })) << statusRow();
    EXPECT_EQ(bannersSaying(texts.waitBanner), 1) << "one banner tells of the wait";
    EXPECT_TRUE(menuHas(texts.cancel));

    ASSERT_EQ(run(ostrel::test::desktop::trayHost + " click '" + texts.cancel + "'").status, 0);
    EXPECT_TRUE(eventually([&] { return statusRow() == texts.ready; })) << statusRow();
    EXPECT_FALSE(menuHas(texts.cancel));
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

INSTANTIATE_TEST_SUITE_P(Languages, ServiceWaitProgram, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.language); });

} // namespace
