/*
 * Tests a memory gate that decides from a memory snapshot whether work may go ahead or must wait,
 * and that loops probe then sleep until memory clears. The Script fixture swaps in a probe and a
 * sleep that record each call in one event list, so each test compares the exact order of probes,
 * sleeps, the hook run before the first wait, and the waiting and clear state reports.
 * Cancellation comes from one stop_source, which a test can trigger before the call, inside a
 * chosen sleep or inside that hook. One test uses the real cancellable sleep, stopped from a
 * second thread.
 */
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Memory/MemoryGate.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t GB = 1'000'000'000;

// The last two snapshot fields are fixed at 16 GB and 1 GB; only pressure and available bytes vary
// across the tests.
MemorySnapshot snap(MemoryPressure p, std::uint64_t available) { return {p, available, 16 * GB, 1 * GB}; }

// A scripted probe and a recording sleep; every call lands in `events`.
struct Script {
    // The probe returns the front sample and drops it only while more remain, so the last sample
    // repeats forever; a one-sample script reports the same memory on every probe.
    std::deque<MemorySnapshot> samples;
    std::vector<std::string> events;
    std::stop_source stop;
    // Zero never fires, because sleeps is incremented to at least 1 before the comparison.
    int stopDuringSleep = 0; // request stop inside this sleep (1-based)
    int sleeps = 0;

    // The default policy, a 2 GB minimum and a 3 s interval, is why the recorded sleeps read
    // "sleep 3000".
    MemoryGate gate(MemoryGatePolicy policy = {2 * GB, 3s})
    {
        return MemoryGate(
            policy,
            [this] {
                events.push_back("probe");
                auto s = samples.front();
                if (samples.size() > 1)
                    samples.pop_front();
                return s;
            },
            [this](std::chrono::milliseconds d, std::stop_token token) {
                events.push_back("sleep " + std::to_string(d.count()));
                // The stop is requested inside the sleep and checked at once, so that sleep throws
                // the cancellation error the way a real sleep woken by the token would.
                if (++sleeps == stopDuringSleep)
                    stop.request_stop();
                if (token.stop_requested())
                    throw OstrelError::transcriptionCancelled();
            });
    }
    std::function<void(bool)> onState()
    {
        return [this](bool waiting) { events.push_back(waiting ? "waiting" : "clear"); };
    }
    std::function<void()> before()
    {
        return [this] { events.push_back("before"); };
    }
};

// Each row traces the rule: exactly 2 GB available goes ahead and one byte less waits for
// lowAvailable; warning pressure alone never waits; critical pressure waits whatever the available
// count, unknown or zero; unknown available under normal pressure goes ahead.
TEST(MemoryGate, Evaluate)
{
    const MemoryGatePolicy policy{2 * GB, 3s};
    // evaluate takes its snapshot as an argument, so this probe is never called here.
    const MemoryGate gate(policy, [] { return MemorySnapshot{}; });
    struct Row {
        MemorySnapshot snapshot;
        MemoryGateDecision expected;
    };
    const Row rows[] = {
        {snap(MemoryPressure::normal, 2 * GB), MemoryGateDecision::proceed()},
        {snap(MemoryPressure::normal, 2 * GB - 1), MemoryGateDecision::wait(MemoryGateReason::lowAvailable)},
        {snap(MemoryPressure::warning, 2 * GB), MemoryGateDecision::proceed()},
        {snap(MemoryPressure::critical, MemorySnapshot::unknownAvailable),
         MemoryGateDecision::wait(MemoryGateReason::criticalPressure)},
        {snap(MemoryPressure::critical, 0), MemoryGateDecision::wait(MemoryGateReason::criticalPressure)},
        {snap(MemoryPressure::normal, MemorySnapshot::unknownAvailable), MemoryGateDecision::proceed()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(gate.evaluate(row.snapshot), row.expected) << row.snapshot.availableBytes;
    // A policy passed to evaluate overrides the gate's own: 1 GB available meets a 1 GB minimum,
    // while the gate's 2 GB minimum would wait.
    EXPECT_EQ(gate.evaluate(snap(MemoryPressure::normal, GB), MemoryGatePolicy{GB, 1s}), MemoryGateDecision::proceed());
}

TEST(MemoryGate, Policies)
{
    // Both engines use a 3 s interval and differ only in the minimum: 1.2 GB for gigaam and 2.5 GB
    // for whisper, which standard also uses.
    EXPECT_EQ(MemoryGatePolicy::forEngine(EngineKind::gigaam), (MemoryGatePolicy{1'200'000'000, 3s}));
    EXPECT_EQ(MemoryGatePolicy::forEngine(EngineKind::whisper), (MemoryGatePolicy{2'500'000'000, 3s}));
    EXPECT_EQ(MemoryGatePolicy::standard(), MemoryGatePolicy::forEngine(EngineKind::whisper));
}

TEST(MemoryGate, ClearMemoryPassesWithoutCallbacks)
{
    Script s;
    s.samples = {snap(MemoryPressure::warning, 10 * GB)};
    s.gate().waitUntilClear(s.stop.get_token(), std::nullopt, s.onState(), s.before());
    // Memory that is clear at once costs one probe: the hook never runs and no state is reported.
    EXPECT_EQ(s.events, std::vector<std::string>{"probe"});
}

TEST(MemoryGate, WaitReportsInOrder)
{
    Script s;
    // Traced: 1 GB is below 2 GB, so the hook runs once, then "waiting" is reported, then a sleep;
    // critical pressure with 9 GB still waits but reports nothing new; 2 GB clears and "clear" is
    // reported once.
    s.samples = {snap(MemoryPressure::normal, GB), snap(MemoryPressure::critical, 9 * GB),
                 snap(MemoryPressure::normal, 2 * GB)};
    s.gate().waitUntilClear(s.stop.get_token(), std::nullopt, s.onState(), s.before());
    EXPECT_EQ(s.events, (std::vector<std::string>{"probe", "before", "waiting", "sleep 3000", "probe", "sleep 3000",
                                                  "probe", "clear"}));
}

TEST(MemoryGate, CallPolicyReplacesTheGatesForThatCallOnly)
{
    Script s;
    s.samples = {snap(MemoryPressure::normal, 1'500'000'000)};
    const auto gate = s.gate();
    // The gigaam minimum of 1.2 GB lets 1.5 GB through on one probe, though the gate's own 2 GB
    // would wait; no hook is passed.
    gate.waitUntilClear(s.stop.get_token(), MemoryGatePolicy::forEngine(EngineKind::gigaam), s.onState());
    EXPECT_EQ(s.events, std::vector<std::string>{"probe"});

    s.events.clear();
    s.samples = {snap(MemoryPressure::normal, 1'500'000'000), snap(MemoryPressure::normal, 3 * GB)};
    // With a 2 GB minimum the same 1.5 GB waits, and the sleep takes the call's 250 ms instead of
    // the gate's 3 s.
    gate.waitUntilClear(s.stop.get_token(), MemoryGatePolicy{2 * GB, 250ms}, s.onState());
    EXPECT_EQ(s.events, (std::vector<std::string>{"probe", "waiting", "sleep 250", "probe", "clear"}));
}

TEST(MemoryGate, CancellationBeforeTheCallRunsNothing)
{
    Script s;
    s.samples = {snap(MemoryPressure::critical, 0)};
    // A stop requested before the call ends it before even the first probe, so no event is
    // recorded.
    s.stop.request_stop();
    try {
        s.gate().waitUntilClear(s.stop.get_token(), std::nullopt, s.onState(), s.before());
        FAIL() << "no cancellation";
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.code(), "transcription.cancelled");
    }
    EXPECT_TRUE(s.events.empty());
}

TEST(MemoryGate, CancellationDuringTheWaitNeverReportsClear)
{
    Script s;
    s.samples = {snap(MemoryPressure::critical, 0)};
    // The stop arrives in the second sleep, which is recorded and then throws, so "clear" never
    // follows.
    s.stopDuringSleep = 2;
    EXPECT_THROW(s.gate().waitUntilClear(s.stop.get_token(), std::nullopt, s.onState(), s.before()), OstrelError);
    EXPECT_EQ(s.events, (std::vector<std::string>{"probe", "before", "waiting", "sleep 3000", "probe", "sleep 3000"}));
}

TEST(MemoryGate, CancellationDuringBeforeFirstWaitReportsNothing)
{
    Script s;
    s.samples = {snap(MemoryPressure::critical, 0)};
    // The hook requests the stop, and the call throws before reporting "waiting" or sleeping, so
    // only the probe is recorded.
    EXPECT_THROW(s.gate().waitUntilClear(s.stop.get_token(), std::nullopt, s.onState(), [&] { s.stop.request_stop(); }),
                 OstrelError);
    EXPECT_EQ(s.events, std::vector<std::string>{"probe"});
}

TEST(MemoryGate, FailingBeforeFirstWaitEndsTheCallWithItsError)
{
    Script s;
    s.samples = {snap(MemoryPressure::normal, 0)};
    // An error from the hook passes out unchanged as std::runtime_error, and no state is reported.
    EXPECT_THROW(s.gate().waitUntilClear(s.stop.get_token(), std::nullopt, s.onState(),
                                         [] { throw std::runtime_error("unload failed"); }),
                 std::runtime_error);
    EXPECT_EQ(s.events, std::vector<std::string>{"probe"});
}

TEST(MemoryGate, RealSleepWakesOnStop)
{
    std::stop_source stop;
    // jthread joins when the test ends, so the canceller cannot outlive the stop_source it uses.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    // An hour-long sleep that the stop request ends; a broken sleep hangs the test.
    EXPECT_THROW(MemoryGate::sleepCancellably(std::chrono::hours(1), stop.get_token()), OstrelError);
    // A default stop_token has no stop state, so the 1 ms sleep runs to its end without throwing.
    EXPECT_NO_THROW(MemoryGate::sleepCancellably(1ms, std::stop_token{}));
}

} // namespace
