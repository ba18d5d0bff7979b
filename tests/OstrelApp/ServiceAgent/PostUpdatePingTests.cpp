/*
 * Tests PostUpdatePing, which pings the helper service through a ServiceClient after an update
 * and, once the helper answers, asks it to prewarm a speech engine. The fake Service queues every
 * JSON frame the client sends and keeps the handlers given at connect, so a test answers a call by
 * feeding a reply built from that call's id. The ManualExecutor `main` stands in for the main
 * thread: timers fire only when a test advances it, and replies take effect only when it runs.
 * Each case checks the "post-update:" log lines, the alert count, the completion callback and the
 * prewarm-pending key in the defaults.
 */
#include "OstrelApp/ServiceAgent/PostUpdatePing.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/Patience.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::LogCapture;

namespace {

// The service end of an in-memory link: keeps the calls it receives; the
// test answers them.
class Service {
public:
    // When set, connect throws, so the client never gets a channel and the ping fails without
    // waiting for its 30 s limit.
    bool refuse = false;

    // The connector and its channels hold this Service by reference, so the Service must outlive
    // the client; PostUpdate declares `service` before `client`, which destroys the client first.
    std::shared_ptr<LinkConnector> connector()
    {
        struct Channel : LinkChannel {
            Service& service;
            explicit Channel(Service& s) : service(s) {}
            // Every outgoing frame is queued under the lock and wakes any waiter in call(); send
            // always reports success, and close does nothing.
            bool send(const Json& message) override
            {
                std::lock_guard guard(service.lock_);
                service.frames_.push_back(message);
                service.wake_.notify_all();
                return true;
            }
            void close() override {}
        };
        struct Connector : LinkConnector {
            Service& service;
            explicit Connector(Service& s) : service(s) {}
            // The handlers are kept so that answer() can deliver replies later; the stop token is
            // ignored.
            std::unique_ptr<LinkChannel> connect(LinkHandlers handlers, std::stop_token) override
            {
                if (service.refuse)
                    throw std::runtime_error("nobody listens");
                std::lock_guard guard(service.lock_);
                service.handlers_ = std::move(handlers);
                return std::make_unique<Channel>(service);
            }
        };
        return std::make_shared<Connector>(*this);
    }

    // The next call of `method` (its frame), waiting up to `timeout`.
    std::optional<Json> call(const std::string& method, std::chrono::milliseconds timeout = test::patience())
    {
        std::unique_lock guard(lock_);
        std::optional<Json> found;
        // The predicate scans the whole queue and removes the first call frame whose "m" matches,
        // so each frame is returned at most once while other frames stay queued; with a timeout of
        // 0 ms the queue is checked once, without waiting.
        wake_.wait_for(guard, timeout, [&] {
            for (auto it = frames_.begin(); it != frames_.end(); ++it)
                if (it->value("t", "") == "call" && it->value("m", "") == method) {
                    found = *it;
                    frames_.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }

    void answer(const Json& call, const std::optional<std::string>& text)
    {
        // The handlers are copied under the lock and called outside it: a reply may make the
        // client send its next frame (a prewarm after a ping), and send() takes the same
        // non-recursive mutex.
        LinkHandlers handlers;
        {
            std::lock_guard guard(lock_);
            handlers = handlers_;
        }
        // Below, any text on a ping counts as alive; on a prewarm, a text makes it fail and
        // nullopt lets it finish.
        handlers.onMessage(ServiceWire::reply(call["id"].get<std::uint64_t>(), text));
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Json> frames_;
    LinkHandlers handlers_;
};

class PostUpdate : public ::testing::Test {
protected:
    // Every case starts with the pending key set to true, so each can tell whether the ping
    // cleared it or kept it.
    PostUpdate() { defaults.set(PostUpdatePing::prewarmPendingKey, true); }

    std::shared_ptr<PostUpdatePing> make()
    {
        // The alert callback only counts, so a case can check how many alerts a run raised.
        return std::make_shared<PostUpdatePing>(main, client, defaults, settings, [this] { ++alerts; });
    }

    // Runs the main executor until `done` holds (answers arrive on the
    // client's thread and hop over); false once the tests' patience is out.
    bool pumpUntil(const std::function<bool()>& done)
    {
        // The deadline is measured on the real clock, not the executor's, because replies come
        // from the client's real thread.
        const auto deadline = std::chrono::steady_clock::now() + test::patience();
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            main.runUntilIdle();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::vector<std::string> postUpdateLines() const
    {
        // rfind at position 0 is a prefix test: only lines starting with "post-update:" are kept.
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.rfind("post-update:", 0) == 0)
                out.push_back(line);
        return out;
    }

    ManualExecutor main;
    Service service;
    // Member order matters: the client is built from service.connector(), so `service` must
    // already be constructed.
    ServiceClient client{service.connector()};
    InMemoryUserDefaults defaults;
    InMemorySettingsStore settings;
    LogCapture log;
    int alerts = 0;
    bool finished = false;
};

// The same line is expected both for a ping that times out and for a service that cannot be
// reached.
const std::string pingFailed = "post-update: helper ping failed (likely needs reboot) - prewarm deferred to next launch";

class PingTimeout : public PostUpdate, public ::testing::WithParamInterface<bool> {};

TEST_P(PingTimeout, FailsAtExactlyThirtySecondsAndKeepsTheKey)
{
    // A true parameter asks for an alert on failure; the false run shows the failure is still
    // logged and the key kept, with no alert.
    const bool prompt = GetParam();
    auto ping = make();
    ping->pingHelperAfterUpdate(prompt, [this] { finished = true; });
    EXPECT_TRUE(postUpdateLines().empty()); // returns at once; the task runs later
    main.runUntilIdle();
    ASSERT_TRUE(service.call("ping")); // never answered

    // Stopping 1 ns short of 30 s shows nothing fires early; the next 1 ns reaches exactly 30 s,
    // when the failure must be logged and `finished` called.
    main.advance(30s - 1ns);
    EXPECT_TRUE(postUpdateLines().empty());
    EXPECT_FALSE(finished);
    main.advance(1ns);
    EXPECT_EQ(postUpdateLines(), std::vector<std::string>{pingFailed});
    EXPECT_EQ(alerts, prompt ? 1 : 0);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(defaults.boolean(PostUpdatePing::prewarmPendingKey));
    // The link keeps the order of its calls: a prewarm sent on the failure
    // came in before this later ping.
    client.ping([](std::string, std::exception_ptr) {});
    ASSERT_TRUE(service.call("ping"));
    EXPECT_FALSE(service.call("prewarm", 0ms));
}

INSTANTIATE_TEST_SUITE_P(Prompt, PingTimeout, ::testing::Bool());

TEST_F(PostUpdate, UnreachableServiceFailsAtOnce)
{
    // With connect throwing, the failure has to come from the executor's runs alone, not from the
    // 30 s timer.
    service.refuse = true;
    auto ping = make();
    ping->pingHelperAfterUpdate(true, [this] { finished = true; });
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    EXPECT_LT(main.now(), 1000s + 30s); // before the deadline
    EXPECT_EQ(postUpdateLines(), std::vector<std::string>{pingFailed});
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(defaults.boolean(PostUpdatePing::prewarmPendingKey));
}

TEST_F(PostUpdate, FailedPrewarmKeepsTheKeyWithoutAlert)
{
    auto ping = make();
    ping->pingHelperAfterUpdate(true, [this] { finished = true; });
    main.runUntilIdle();
    const auto call = service.call("ping");
    ASSERT_TRUE(call);
    // Any text counts as alive here, which logs the first line and sends the prewarm.
    service.answer(*call, "whatever the text");
    ASSERT_TRUE(pumpUntil([&] { return postUpdateLines().size() == 1; }));
    const auto prewarm = service.call("prewarm");
    ASSERT_TRUE(prewarm);
    main.advance(3600s); // the prewarm has no time limit
    EXPECT_FALSE(finished);
    // A text answer makes the prewarm fail: the second line carries a non-empty reason after the
    // prefix, no alert is raised even with prompt set, and the key stays for the next launch.
    service.answer(*prewarm, "model.missing.whisper");
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    const auto lines = postUpdateLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "post-update: helper alive - background prewarm starting");
    EXPECT_EQ(lines[1].rfind("post-update: background prewarm failed: ", 0), 0u) << lines[1];
    EXPECT_GT(lines[1].size(), std::string("post-update: background prewarm failed: ").size());
    EXPECT_EQ(alerts, 0);
    EXPECT_TRUE(defaults.boolean(PostUpdatePing::prewarmPendingKey));
}

TEST_F(PostUpdate, SuccessfulPrewarmClearsTheKeyAndUsesTheChosenEngine)
{
    struct Case {
        std::string language, engine, expected;
    };
    // Only "ru" with "gigaam" keeps gigaam; "en" with gigaam, an explicit whisper, and an unknown
    // engine all end with whisper.
    for (const Case& c : std::vector<Case>{{"ru", "gigaam", "gigaam"}, {"en", "gigaam", "whisper"},
                                           {"ru", "whisper", "whisper"}, {"ru", "unknown", "whisper"}}) {
        SCOPED_TRACE(c.language + "/" + c.engine);
        // Each round resets the key, the settings and `finished` and makes a new ping; the log is
        // not reset, so only its last line is checked after the loop.
        defaults.set(PostUpdatePing::prewarmPendingKey, true);
        OstrelSettings chosen = OstrelSettings::defaults();
        chosen.language = c.language;
        chosen.sttEngine = c.engine;
        settings.save(chosen);
        finished = false;
        auto ping = make();
        ping->pingHelperAfterUpdate(false, [this] { finished = true; });
        main.runUntilIdle();
        const auto call = service.call("ping");
        ASSERT_TRUE(call);
        service.answer(*call, "ok");
        std::optional<Json> prewarm;
        ASSERT_TRUE(pumpUntil([&] { return (prewarm = service.call("prewarm", 0ms)).has_value(); }));
        // The chosen engine travels in the prewarm frame's "a" field as a one-element array.
        EXPECT_EQ((*prewarm)["a"], Json::array({c.expected}));
        service.answer(*prewarm, std::nullopt);
        ASSERT_TRUE(pumpUntil([&] { return finished; }));
        EXPECT_FALSE(defaults.boolean(PostUpdatePing::prewarmPendingKey));
        ASSERT_TRUE(defaults.object(PostUpdatePing::prewarmPendingKey)); // false, not removed
    }
    EXPECT_EQ(postUpdateLines().back(), "post-update: background prewarm finished");
    EXPECT_EQ(alerts, 0);
}

} // namespace
