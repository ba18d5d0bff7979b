// ostrelctl onboarding prepare against a hub on 127.0.0.1 serving a small
// Whisper pack and a fake service on the link socket; ostrelctl eta.
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Link/LinkServer.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"
#include "OstrelPlatform/Net/HubServer.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>

using namespace ostrel;
using Json = nlohmann::json;

namespace {

// Answers the ping and every prewarm (with `prewarmReply`, success when it
// holds nothing), and keeps what it was asked in order.
class RecordingService final : public OstrelServiceProtocol {
public:
    // Every connection gets its own instance, but all share one call list and one mutex. The
    // fixture therefore sees every call in order across connections.
    RecordingService(std::shared_ptr<std::vector<std::string>> calls, std::shared_ptr<std::mutex> lock,
                     std::optional<std::string> prewarmReply)
        : calls_(std::move(calls)), lock_(std::move(lock)), prewarmReply_(std::move(prewarmReply))
    {
    }
    // Each transcription call answers at once with a fixed error key, so a caller never waits on
    // this fake.
    void transcribeRecorded(std::string, std::string, std::string, bool, TranscriptionCondition,
                            std::shared_ptr<OstrelProgressSink>, ServiceReply reply) override
    {
        reply(std::string("transcription.no_audio"));
    }
    void transcribeDropped(std::string, std::string, std::string, std::string, bool, TranscriptionCondition,
                           std::shared_ptr<OstrelProgressSink>, ServiceReply reply) override
    {
        reply(std::string("transcription.no_audio"));
    }
    void transcribeStreaming(std::string, std::string, std::string, std::string, bool, TranscriptionCondition,
                             std::shared_ptr<OstrelProgressSink>, ServiceReply reply) override
    {
        reply(std::string("transcription.no_audio"));
    }
    // An empty prewarmReply is passed straight to reply as nullopt, which is the success answer.
    void prewarm(std::string engine, ServiceReply reply) override
    {
        record("prewarm " + engine);
        reply(prewarmReply_);
    }
    void cancelAll(ServiceReply reply) override { reply(std::nullopt); }
    void ping(ServiceReply reply) override
    {
        record("ping");
        reply(std::string("ok"));
    }

private:
    void record(std::string call)
    {
        std::lock_guard guard(*lock_);
        calls_->push_back(std::move(call));
    }
    std::shared_ptr<std::vector<std::string>> calls_;
    std::shared_ptr<std::mutex> lock_;
    std::optional<std::string> prewarmReply_;
};

class OnboardingPrepare : public ::testing::Test {
protected:
    // The test is skipped when ostrelctl is unavailable. The hub serves each Whisper marker as a
    // 2048-byte file and lists it with that size.
    void SetUp() override
    {
        SKIP_WITHOUT_OSTRELCTL();
        env.set("OSTREL_HUB_BASE_URL", hub.base());
        const ModelSpec whisper = ModelCatalog::spec(EngineKind::whisper);
        Json listing = Json::array();
        for (const auto& marker : whisper.markers) {
            listing.push_back(Json{{"type", "file"}, {"path", marker}, {"size", 2048}});
            hub.file(whisper.repo, marker, {std::string(2048, 'w')});
        }
        hub.listing(whisper.repo, listing);

        // The link socket lives in the temporary root, so each test has its own.
        const auto socket = env.root() / "service.sock";
        env.set("OSTREL_SERVICE_SOCKET", socket.string());
        // Nothing is started in its place: the fake already listens.
        env.set("OSTREL_SERVICE_EXEC", "/bin/false");
        // The factory copies prewarmReply under the lock each time a connection opens. A test must
        // therefore set it before running ostrelctl. The int callback is ignored.
        server = std::make_unique<LinkServer>(
            UnixLinkListener::bindPath(socket),
            [this] {
                std::lock_guard guard(*lock);
                return std::make_shared<RecordingService>(calls, lock, prewarmReply);
            },
            [](int) {});
        server->start();
    }
    // SetUp can skip before creating the server, so TearDown only stops one that exists.
    void TearDown() override
    {
        if (server)
            server->stop();
    }
    // Service threads append under the same lock, so the list is copied while it is held.
    std::vector<std::string> seen()
    {
        std::lock_guard guard(*lock);
        return *calls;
    }

    test::TempEnvironment env;
    test::HubServer hub;
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::optional<std::string> prewarmReply; // under `lock`; read by each connection's service
    std::unique_ptr<LinkServer> server;
};

TEST_F(OnboardingPrepare, DownloadsStoresTheChoiceAndPrewarms)
{
    // No engine flag is given, and an en-US preference leads to Whisper.
    const auto run = test::runOstrelctl("onboarding prepare --preferred-language en-US");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The output is a line protocol of status, progress and error lines. The first progress
    // reported after the named download status is 0.01.
    const std::string downloading = "status onboarding.model.status.downloadingNamed Whisper Tarvik Turbo v3\nprogress 0.01\n";
    const auto at = run.out.find(downloading);
    ASSERT_NE(at, std::string::npos) << run.out;
    // Both searches start at the download line. Full progress must be printed before the preparing
    // status.
    const auto done = run.out.find("progress 1\n", at);
    const auto preparing = run.out.find("status onboarding.model.status.preparing\n", at);
    ASSERT_NE(done, std::string::npos) << run.out;
    EXPECT_LT(done, preparing) << run.out;
    EXPECT_TRUE(run.out.ends_with("ready\n")) << run.out;

    // Success leaves the pack on disk and the choice in the standard settings: engine "whisper",
    // language "auto". The fake saw one ping and one prewarm.
    EXPECT_TRUE(ModelCatalog::isPresent(EngineKind::whisper, ModelCatalog::modelsRoot()));
    const auto settings = UserDefaultsSettingsStore(JsonFileUserDefaults::standard()).load();
    EXPECT_EQ(settings.sttEngine, "whisper");
    EXPECT_EQ(settings.language, "auto");
    EXPECT_EQ(seen(), (std::vector<std::string>{"ping", "prewarm whisper"}));

    // Installed now: a second run goes straight to the prewarm.
    const auto again = test::runOstrelctl("onboarding prepare --whisper --opened-at model");
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("downloadingNamed"), std::string::npos) << again.out;
}

TEST_F(OnboardingPrepare, AMissingPackOnTheHubEndsWithTheError)
{
    // The hub serves no GigaAM pack. The run exits with 1 and an error line, never reaches the
    // service, and leaves sttEngine at its default.
    const auto run = test::runOstrelctl("onboarding prepare --gigaam --preferred-language ru");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\nerror onboarding.model.status.failed "), std::string::npos) << run.out;
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(UserDefaultsSettingsStore(JsonFileUserDefaults::standard()).load().sttEngine,
              OstrelSettings().sttEngine);
}

// A prewarm failed with a reply this build does not know: the page says
// what the transcription flow says for it, never the reply itself.
TEST_F(OnboardingPrepare, AnUnknownPrewarmReplyShowsTheFlowsWordsNotTheReply)
{
    {
        // This is set under the lock before the run, so the connection's service copies this
        // reply.
        std::lock_guard guard(*lock);
        prewarmReply = "engine.exploded: /srv/private/whisper.bin";
    }
    const auto run = test::runOstrelctl("onboarding prepare --whisper --preferred-language en-US");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // An unknown reply is mapped to the generic transcription failure key after the failed status.
    // The raw text, path included, never appears in the output.
    EXPECT_NE(run.out.find("\nerror onboarding.model.status.failed error.transcription.failed\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("engine.exploded"), std::string::npos) << run.out;
    EXPECT_EQ(seen(), (std::vector<std::string>{"ping", "prewarm whisper"}));
}

TEST(EtaCommand, PrintsKeysAndEstimates)
{
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    // Formatting: 150 s gives 3 minutes, 30 s gives the under-a-minute key and nan gives an empty
    // line. 3725 s elapsed prints as 62:05, and typical gigaam prints its own key.
    const std::pair<std::string, std::string> cases[] = {
        {"eta format 150", "onboarding.model.eta.minutes 3\n"},
        {"eta format 30", "onboarding.model.eta.lessThanMinute\n"},
        {"eta format nan", "\n"},
        {"eta elapsed 3725", "62:05\n"},
        {"eta typical gigaam", "onboarding.model.prewarm.typical.gigaam\n"},
    };
    for (const auto& [arguments, out] : cases) {
        const auto run = test::runOstrelctl(arguments);
        EXPECT_EQ(run.status, 0) << arguments << run.err;
        EXPECT_EQ(run.out, out) << arguments;
    }
    // A stored cold prewarm of 240 s turns Whisper's typical time into the key with 4 minutes.
    JsonFileUserDefaults::standard()->set("model.lastColdPrewarmSeconds", 240.0);
    EXPECT_EQ(test::runOstrelctl("eta typical whisper").out, "onboarding.model.prewarm.typical 4\n");

    // The estimate reads "seconds fraction" pairs from stdin and prints one line per pair. The
    // first five print "0.000 -", and the input includes a drop in progress from 0.6 to 0.55.
    const auto estimate = test::runOstrelctl("eta estimate", "0 0.5\n0.5 0.6\n1 0.55\n2 0.6\n3 0.7\n4 0.8\n5 0.9\n");
    EXPECT_EQ(estimate.status, 0) << estimate.err;
    EXPECT_EQ(estimate.out, "0.000 -\n0.000 -\n0.000 -\n0.000 -\n0.000 -\n"
                            "2.667 onboarding.model.eta.lessThanMinute\n"
                            "2.083 onboarding.model.eta.lessThanMinute\n");
    // A fraction that does not parse ends the run with status 2.
    EXPECT_EQ(test::runOstrelctl("eta estimate", "1 x\n").status, 2);
}

} // namespace
