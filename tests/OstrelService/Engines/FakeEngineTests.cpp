/*
 * Exercises the fake transcription and diarization engines. A FakeTranscriptionScript sets
 * segments, language, a failure, a delay, or a FakeGate that holds a call until it is opened. The
 * engine records each call's sample count, language and cancellation, and counts loads, unloads,
 * prewarms and the most calls at once. The gated and delayed tests run transcribe on a jthread and
 * wait on the gate's arrivals or on the calls list, so that a stop or unload lands while the call
 * is inside the engine. Without a script, both engines build their output from the audio.
 */
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/Fake/FakeDiarizationEngine.hpp"
#include "OstrelService/Engines/Fake/FakeTranscriptionEngine.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/ThreadState.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Builds a script with only segments and language set; every other field keeps its default.
FakeTranscriptionScript script(std::vector<Segment> segments, std::optional<std::string> language = {})
{
    FakeTranscriptionScript s;
    s.segments = std::move(segments);
    s.language = std::move(language);
    return s;
}

// A script whose only setting is the gate; the test keeps its own pointer to wait for arrivals and
// to open it.
FakeTranscriptionScript gated(std::shared_ptr<FakeGate> gate)
{
    FakeTranscriptionScript s;
    s.gate = std::move(gate);
    return s;
}

} // namespace

TEST(FakeTranscriptionEngine, ReturnsItsScriptAndReportsSegments)
{
    FakeTranscriptionEngine engine(script({{0, 1, "hello"}, {1, 2, "world"}}, "de"));
    std::vector<Segment> seen;
    const std::vector<float> samples(16000, 0.1f);
    // The callback fires once per segment, and what it sees must equal the returned segments in
    // order.
    const auto out = engine.transcribe(samples, "auto", [&](const Segment& s) { seen.push_back(s); }, {});
    EXPECT_EQ(out.language, "de");
    EXPECT_EQ(out.segments.size(), 2u);
    EXPECT_EQ(seen, out.segments);
    ASSERT_EQ(engine.calls().size(), 1u);
    // The recorded sampleCount is the span's length, 16000 samples.
    EXPECT_EQ(engine.calls()[0].sampleCount, 16000u);
    EXPECT_EQ(engine.calls()[0].language, "auto");
    // A transcribe without a prewarm loads the engine once.
    EXPECT_EQ(engine.loads(), 1);
}

TEST(FakeTranscriptionEngine, DefaultScriptFollowsTheAudio)
{
    FakeTranscriptionEngine engine;
    std::vector<float> samples(16000 * 12, 0.0f);
    // Twelve seconds read as windows 0–5, 5–10 and 10–12 s, so the single nonzero sample at 6 s
    // yields one segment spanning 5 to 10.
    samples[16000 * 6] = 0.5f; // only the second 5 s window is audible
    const auto out = engine.transcribe(samples, "auto", {});
    EXPECT_EQ(out.language, "en");
    ASSERT_EQ(out.segments.size(), 1u);
    EXPECT_EQ(out.segments[0], (Segment{5, 10, "fake speech 1"}));
    // A language other than "auto" is echoed back, while "auto" gave "en".
    EXPECT_EQ(engine.transcribe(samples, "ru", {}).language, "ru");
}

TEST(FakeTranscriptionEngine, FailsAsScripted)
{
    FakeTranscriptionScript failing;
    // The scripted exception is rethrown as is, keeping its code.
    failing.failure = std::make_exception_ptr(OstrelError::modelMissing("whisper"));
    FakeTranscriptionEngine engine(failing);
    try {
        engine.transcribe(std::vector<float>(10), "en", {});
        FAIL();
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.code(), "model.missing.whisper");
    }
}

TEST(FakeTranscriptionEngine, CancellationEndsAGatedCallAndIsRecorded)
{
    auto gate = std::make_shared<FakeGate>();
    FakeTranscriptionEngine engine(gated(gate));
    std::stop_source stop;
    std::exception_ptr error;
    std::jthread call([&] {
        try {
            engine.transcribe(std::vector<float>(10), "en", stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    // Waits until the call is blocked at the gate, so the stop arrives mid-call rather than before
    // the call starts.
    gate->waitForArrivals(1);
    stop.request_stop();
    call.join();
    EXPECT_TRUE(isCancellation(error));
    ASSERT_EQ(engine.calls().size(), 1u);
    EXPECT_TRUE(engine.calls()[0].cancelled);
}

TEST(FakeTranscriptionEngine, DelayIsCutShortByCancellation)
{
    FakeTranscriptionScript slow;
    // An hour-long delay: the join ends in test time only if the stop cuts the wait short.
    slow.delay = 3600s;
    FakeTranscriptionEngine engine(slow);
    std::stop_source stop;
    std::exception_ptr error;
    std::jthread call([&] {
        try {
            engine.transcribe(std::vector<float>(10), "en", stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    // The call is recorded before its delay begins, so a non-empty list means it is now waiting.
    while (engine.calls().empty())
        std::this_thread::yield();
    stop.request_stop();
    call.join();
    EXPECT_TRUE(isCancellation(error));
}

TEST(FakeTranscriptionEngine, UnloadWaitsForTheRunningCall)
{
    auto gate = std::make_shared<FakeGate>();
    FakeTranscriptionEngine engine(gated(gate));
    std::jthread call([&] { engine.transcribe(std::vector<float>(10), "en", {}); });
    gate->waitForArrivals(1);
    std::atomic<bool> unloaded{false};
    std::atomic<pid_t> unloaderId{0};
    std::jthread unloader([&] {
        unloaderId = test::threadId();
        engine.unload();
        unloaded = true;
    });
    // Looked at once the unloader sleeps: waiting in its unload, or (wrongly) done.
    ASSERT_TRUE(test::eventually([&] { return unloaded || (unloaderId != 0 && test::sleeps(unloaderId)); }));
    // The unloader sleeps without finishing, so unload blocks while the gated call runs and the
    // engine stays loaded.
    EXPECT_FALSE(unloaded);
    EXPECT_TRUE(engine.loaded());
    gate->open();
    unloader.join();
    EXPECT_FALSE(engine.loaded());
    EXPECT_EQ(engine.unloads(), 1);
    // Only the single transcribe was ever in the engine at once.
    EXPECT_EQ(engine.mostCallsAtOnce(), 1);
}

TEST(FakeTranscriptionEngine, PrewarmLoadsOrFails)
{
    FakeTranscriptionEngine engine;
    engine.prewarm({});
    EXPECT_TRUE(engine.loaded());
    engine.unload();
    // The scripted prewarm failure leaves the engine unloaded, and the failed prewarm still
    // counts, giving 2.
    engine.failPrewarm(std::make_exception_ptr(OstrelError::transcriptionModelLoad("bad")));
    EXPECT_THROW(engine.prewarm({}), OstrelError);
    EXPECT_FALSE(engine.loaded());
    EXPECT_EQ(engine.prewarms(), 2);
}

TEST(FakeDiarizationEngine, ScriptedAndDefaultSpans)
{
    FakeDiarizationScript fixed;
    fixed.spans = std::vector<DiarizedSpan>{{0, 1, "x"}};
    FakeDiarizationEngine scripted(fixed);
    EXPECT_EQ(scripted.diarize(std::vector<float>(16000), {}), (std::vector<DiarizedSpan>{{0, 1, "x"}}));
    FakeDiarizationEngine byDefault;
    // Unscripted, 25 s gives 10 s spans alternating S1 and S2, the last cut at the audio's end.
    const auto spans = byDefault.diarize(std::vector<float>(16000 * 25), {});
    EXPECT_EQ(spans, (std::vector<DiarizedSpan>{{0, 10, "S1"}, {10, 20, "S2"}, {20, 25, "S1"}}));
}
