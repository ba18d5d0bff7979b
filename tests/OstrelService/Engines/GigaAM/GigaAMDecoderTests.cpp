/*
 * Tests GigaAMDecoder::decode through ScriptedSteps, which stands in for the prediction and joint
 * networks and logs every call as a string. The expected traces show the order. State is reset
 * once, and the decoder is stepped with the blank before the first joint. Then, per encoder frame,
 * the frame is set and the joint asked. A non-blank answer is accepted, emitted and stepped before
 * the joint is asked again, while a blank moves to the next frame and keeps the cached decoder
 * output. Emission times are frame index × 0.04 s plus the given offset, and the tests also cover
 * the ten-symbol cap per frame, length checks and periodic cancellation checks.
 */
#include "OstrelService/Engines/GigaAM/GigaAMDecoder.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ostrel {
namespace {

// The traces print this blank id as 1024.
constexpr int blank = TransducerSteps::blankId;

// Scripted prediction and joint networks: the joint's answer is a function of
// the current encoder frame (its first value) and the call count; every call
// is recorded.
class ScriptedSteps : public TransducerSteps {
public:
    // Takes the current frame index and the number of joint calls made so far across the whole
    // decode.
    std::function<int(int frame, int call)> joint;
    std::vector<std::string> calls;
    // Read from the frame's first value; it is -1 until a frame is set.
    int frame = -1;
    int jointCalls = 0;
    // Optional hook run after each frame is set; the cancellation test uses it to stop mid-decode.
    std::function<void(int frame)> onFrame;

    void resetState() override { calls.push_back("reset"); }
    void setEncoderFrame(std::span<const float> values) override
    {
        // Each encoder frame handed to the steps must be exactly 768 floats.
        EXPECT_EQ(values.size(), 768u);
        frame = int(values[0]);
        calls.push_back("frame " + std::to_string(frame));
        if (onFrame)
            onFrame(frame);
    }
    void decoderStep(int token) override { calls.push_back("step " + std::to_string(token)); }
    int jointArgmax() override
    {
        const int k = joint(frame, jointCalls++);
        calls.push_back("joint " + std::to_string(k));
        return k;
    }
    void acceptState() override { calls.push_back("accept"); }
};

std::vector<float> frames(int count)
{
    // Each frame's first value is its own index, so setEncoderFrame can tell frames apart; all
    // other values stay zero.
    std::vector<float> encoded(std::size_t(count) * 768, 0.0f);
    for (int i = 0; i < count; ++i)
        encoded[std::size_t(i) * 768] = float(i);
    return encoded;
}

TEST(GigaAMDecoder, BlankKeepsTheCachedDecoderOutput)
{
    ScriptedSteps steps;
    // Frame 1 emits 7 once; the second joint call on frame 1 sees step 7 and answers blank.
    int onFrame1 = 0;
    // onFrame1 counts joint calls on frame 1 only, so the first returns 7 and the second returns
    // blank.
    steps.joint = [&](int frame, int) { return frame == 1 && onFrame1++ == 0 ? 7 : blank; };
    const auto encoded = frames(3);
    const auto emissions = GigaAMDecoder::decode(steps, encoded, 3, 0.0);
    // Token 7 on frame 1 is timed 1 × 0.04 = 0.04 s.
    EXPECT_EQ(emissions, (std::vector<GigaAMDecoder::Emission>{{7, 0.04}}));
    EXPECT_EQ(steps.calls, (std::vector<std::string>{
        "reset",
        "frame 0", "step 1024", "joint 1024",
        "frame 1", "joint 7", "accept", "step 7", "joint 1024",
        "frame 2", "joint 1024"}));
}

TEST(GigaAMDecoder, NeverBlankFrameStopsAfterTenSymbols)
{
    ScriptedSteps steps;
    // Frame 0 never answers blank, so only the per-frame cap ends it, after tokens 100 to 109.
    steps.joint = [](int frame, int call) { return frame == 0 ? 100 + call : blank; };
    const auto encoded = frames(2);
    const auto emissions = GigaAMDecoder::decode(steps, encoded, 2, 1.5);
    ASSERT_EQ(emissions.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(emissions[i], (GigaAMDecoder::Emission{100 + i, 1.5})) << i;
    // The next frame starts with a fresh step on the tenth symbol.
    const std::vector<std::string> tail(steps.calls.end() - 3, steps.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"frame 1", "step 109", "joint 1024"}));
    EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "accept"), 10);
}

TEST(GigaAMDecoder, StateIsAcceptedOnlyAfterANonBlank)
{
    ScriptedSteps steps;
    // Answers are consumed in call order across frames; the non-blanks 5, 6 and 6 give three
    // emissions.
    std::vector<int> script{blank, 5, blank, blank, 6, 6, blank, blank};
    steps.joint = [&](int, int call) { return script.at(std::size_t(call)); };
    const auto encoded = frames(5);
    const auto emissions = GigaAMDecoder::decode(steps, encoded, 5, 0.0);
    EXPECT_EQ(emissions.size(), 3u);
    for (std::size_t i = 0; i < steps.calls.size(); ++i) {
        if (steps.calls[i] == "accept") {
            EXPECT_TRUE(steps.calls[i - 1] == "joint 5" || steps.calls[i - 1] == "joint 6") << i;
        }
    }
    EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "accept"), 3);
}

TEST(GigaAMDecoder, TimesAreFortyMillisecondStepsPlusTheOffset)
{
    ScriptedSteps steps;
    std::vector<int> emittedOn{0, 3, 749};
    int last = -1;
    steps.joint = [&](int frame, int) {
        // last makes each listed frame emit once and then answer blank; otherwise that frame would
        // emit up to the cap.
        if (std::find(emittedOn.begin(), emittedOn.end(), frame) != emittedOn.end() && last != frame) {
            last = frame;
            return 9;
        }
        return blank;
    };
    const auto encoded = frames(750);
    const auto emissions = GigaAMDecoder::decode(steps, encoded, 750, 23.01);
    ASSERT_EQ(emissions.size(), 3u);
    EXPECT_EQ(emissions[0].time, 23.01 + 0 * 0.04);
    EXPECT_EQ(emissions[1].time, 23.01 + 3 * 0.04);
    // Frame 749 checks a long input's end: 23.01 + 29.96.
    EXPECT_EQ(emissions[2].time, 23.01 + 749 * 0.04);
}

TEST(GigaAMDecoder, EmptyAndInvalidLengths)
{
    ScriptedSteps steps;
    steps.joint = [](int, int) { return 3; };
    // Zero frames emit nothing and never reach the joint.
    EXPECT_TRUE(GigaAMDecoder::decode(steps, {}, 0, 0.0).empty());
    EXPECT_EQ(steps.jointCalls, 0);
    const auto encoded = frames(2);
    // A negative count, or more frames than the two in encoded, throws invalid_argument.
    EXPECT_THROW(GigaAMDecoder::decode(steps, encoded, -1, 0.0), std::invalid_argument);
    EXPECT_THROW(GigaAMDecoder::decode(steps, encoded, 3, 0.0), std::invalid_argument);
}

TEST(GigaAMDecoder, CancellationIsCheckedEveryFiftyFrames)
{
    ScriptedSteps steps;
    steps.joint = [](int, int) { return blank; };
    std::stop_source source;
    // The stop is requested during frame 10, and decoding carries on until the next check.
    steps.onFrame = [&](int frame) {
        if (frame == 10)
            source.request_stop();
    };
    const auto encoded = frames(200);
    try {
        GigaAMDecoder::decode(steps, encoded, 200, 0.0, source.get_token());
        FAIL() << "not cancelled";
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.kind(), OstrelError::Case::transcriptionCancelled);
    }
    // It threw at the check before frame 50, so the stop is seen only at frame indices that are
    // multiples of 50.
    EXPECT_EQ(steps.frame, 49); // frames 10 ... 49 still ran
    std::stop_source stopped;
    stopped.request_stop();
    // A token stopped before decoding starts also ends the call with an OstrelError.
    EXPECT_THROW(GigaAMDecoder::decode(steps, encoded, 200, 0.0, stopped.get_token()), OstrelError);
}

} // namespace
} // namespace ostrel
