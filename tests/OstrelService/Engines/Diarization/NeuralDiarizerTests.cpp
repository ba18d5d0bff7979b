/*
 * Tests NeuralDiarizer against a scripted fake component. FakeComponent's loadManager counts loads
 * in a shared Script and throws for its first failLoads calls. Each FakeManager it returns records
 * every diarization call's sample rate and start time, then returns the scripted segments or
 * throws diarizeError. The tests check how segments become DiarizedSpan values, that a failed load
 * is retried on the next call, that the model loads once until unloaded, how thrown errors map to
 * OstrelError cases (memory exhaustion included), and that concurrent calls are counted in full;
 * the last test runs the default component on silence.
 */
#include "OstrelService/Engines/Diarization/NeuralDiarizer.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace ostrel {
namespace {

using diarization::SpeakerSegment;

// Held by reference by the component and by every manager it creates, so it must outlive the
// diarizer; it scripts failures and records loads and calls.
struct Script {
    int loads = 0;
    int failLoads = 0;           // the first this many loads throw
    std::string loadError = "models unavailable";
    std::string diarizeError;    // non-empty: the diarization throws this
    std::vector<SpeakerSegment> segments;
    std::vector<std::pair<int, double>> calls; // sample rate, start time
};

class FakeManager : public diarization::DiarizationManager {
public:
    explicit FakeManager(Script& script)
        : script_(script)
    {
    }
    // The call is recorded before diarizeError is checked, so failed diarizations still appear in
    // calls.
    std::vector<SpeakerSegment> performCompleteDiarization(std::span<const float>, int rate, double at) override
    {
        script_.calls.emplace_back(rate, at);
        if (!script_.diarizeError.empty())
            throw std::runtime_error(script_.diarizeError);
        return script_.segments;
    }

private:
    Script& script_;
};

class FakeComponent : public diarization::DiarizationComponent {
public:
    explicit FakeComponent(Script& script)
        : script_(script)
    {
    }
    std::unique_ptr<diarization::DiarizationManager> loadManager() override
    {
        // The pre-increment counts failing attempts too: with failLoads = 1 the first call sees
        // loads 1 and throws, and the second sees 2 and returns a manager.
        if (++script_.loads <= script_.failLoads)
            throw std::runtime_error(script_.loadError);
        return std::make_unique<FakeManager>(script_);
    }

private:
    Script& script_;
};

// One second of non-silent audio at 16 kHz, passed to every scripted diarization.
const std::vector<float> audio(16000, 0.1f);

TEST(NeuralDiarizer, MapsEverySegmentInOrderAt16kFromZero)
{
    Script script;
    // The segments are out of time order and one has zero length, so the expectation shows the
    // diarizer neither sorts nor drops any.
    script.segments = {{"S2", 3.5f, 4.25f}, {"S1", 0.5f, 1.0f}, {"S1", 0.75f, 0.75f}};
    NeuralDiarizer diarizer(std::make_shared<FakeComponent>(script));
    // Capture starts before diarize, so the load that diarize triggers is logged into it.
    test::LogCapture log;
    const auto spans = diarizer.diarize(audio, {});
    EXPECT_EQ(spans, (std::vector<DiarizedSpan>{{3.5, 4.25, "S2"}, {0.5, 1.0, "S1"}, {0.75, 0.75, "S1"}}));
    // Exactly one call, at 16000 Hz and start 0.0, even though the options are empty.
    EXPECT_EQ(script.calls, (std::vector<std::pair<int, double>>{{16000, 0.0}}));
    EXPECT_TRUE(log.contains("diarizer: model ready"));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.lines().front().starts_with("diarizer: "));
}

TEST(NeuralDiarizer, FailedFirstLoadThenSuccess)
{
    Script script;
    // Only the first load throws; the second diarize must load again rather than keep the failure.
    script.failLoads = 1;
    script.segments = {{"S1", 0.0f, 1.0f}};
    NeuralDiarizer diarizer(std::make_shared<FakeComponent>(script));
    test::LogCapture log;
    try {
        diarizer.diarize(audio, {});
        FAIL();
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.kind(), OstrelError::Case::diarizationModelLoad);
        EXPECT_EQ(e.payload(), "models unavailable");
    }
    EXPECT_TRUE(log.contains("diarizer: model load FAILED: models unavailable"));
    EXPECT_EQ(diarizer.diarize(audio, {}).size(), 1u);
    // Two loads: the failed one and the successful retry.
    EXPECT_EQ(script.loads, 2);
}

TEST(NeuralDiarizer, LoadsOnceUntilUnload)
{
    Script script;
    NeuralDiarizer diarizer(std::make_shared<FakeComponent>(script));
    // prewarm does the load, so both diarize calls reuse it and the count stays at 1.
    diarizer.prewarm({});
    diarizer.diarize(audio, {});
    diarizer.diarize(audio, {});
    EXPECT_EQ(script.loads, 1);
    diarizer.unload();
    // A second unload with nothing loaded must neither throw nor load; the next diarize loads
    // exactly once more.
    diarizer.unload();
    diarizer.diarize(audio, {});
    EXPECT_EQ(script.loads, 2);
}

TEST(NeuralDiarizer, DiarizationErrorsAreModelLoadErrorsWithoutALogLine)
{
    Script script;
    script.diarizeError = "bad input";
    NeuralDiarizer diarizer(std::make_shared<FakeComponent>(script));
    // Prewarming before the capture keeps the load's own log line out, so the empty-log check
    // concerns only the failing diarization.
    diarizer.prewarm({});
    test::LogCapture log;
    try {
        diarizer.diarize(audio, {});
        FAIL();
    } catch (const OstrelError& e) {
        // A failure inside diarization reports the same case as a load failure, with the thrown
        // message as payload.
        EXPECT_EQ(e.kind(), OstrelError::Case::diarizationModelLoad);
        EXPECT_EQ(e.payload(), "bad input");
    }
    EXPECT_TRUE(log.lines().empty());
}

// libtorch's allocator running out, in our ML layer's words, while the
// diarizer loads or works: the shortage's own code, not the diarizer's.
TEST(NeuralDiarizer, RunningOutOfMemoryIsTheShortageNotTheModel)
{
    const std::string torchOOM = "prediction failed: DefaultCPUAllocator: can't allocate memory: you tried to "
                                 "allocate 1048576 bytes. Error code 12 (Cannot allocate memory)";
    for (const bool whileLoading : {true, false}) {
        SCOPED_TRACE(whileLoading ? "loading" : "diarizing");
        Script script;
        if (whileLoading) {
            script.failLoads = 1;
            script.loadError = torchOOM;
        } else {
            script.diarizeError = torchOOM;
        }
        NeuralDiarizer diarizer(std::make_shared<FakeComponent>(script));
        try {
            diarizer.diarize(audio, {});
            FAIL();
        } catch (const OstrelError& e) {
            // Whether the allocator message comes from loadManager or from
            // performCompleteDiarization, the error equals transcriptionOOM rather than a
            // diarization case.
            EXPECT_EQ(e, OstrelError::transcriptionOOM());
        }
    }
}

TEST(NeuralDiarizer, CallsFromSeveralThreadsAreServedOneAtATime)
{
    Script script;
    script.segments = {{"S1", 0.0f, 1.0f}};
    NeuralDiarizer diarizer(std::make_shared<FakeComponent>(script));
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                diarizer.diarize(audio, {});
                if (k % 5 == 0)
                    diarizer.unload();
            }
        });
    // Destroying the jthreads joins them before the count is read.
    threads.clear();
    // 4 × 20 = 80; the calls vector has no lock of its own, so a full count relies on the diarizer
    // running one call at a time.
    EXPECT_EQ(script.calls.size(), 80u);
}

TEST(NeuralDiarizer, OurComponentFindsNoSpeakersInSilence)
{
    // Built without a component, so the diarizer's default one runs; five seconds of zeros at 16
    // kHz must give no spans.
    NeuralDiarizer diarizer;
    EXPECT_TRUE(diarizer.diarize(std::vector<float>(16000 * 5, 0.0f), {}).empty());
}

} // namespace
} // namespace ostrel
