// What greedy transducer decoding needs of the prediction and joint networks.
// GigaAMModels implements it over the loaded models; tests script it. The
// implementation owns the recurrent state and the step inputs, so decoding
// never allocates model inputs.
#pragma once

#include <span>

namespace ostrel {

class TransducerSteps {
public:
    static constexpr int encoderWidth = 768;
    static constexpr int stateWidth = 320;
    static constexpr int blankId = 1024;

    virtual ~TransducerSteps() = default;

    // Zeroes both recurrent states.
    virtual void resetState() = 0;
    // Writes one encoder frame (768 values) into the joint's input.
    virtual void setEncoderFrame(std::span<const float> frame) = 0;
    // Runs the prediction network on the previous token and the current state;
    // its output becomes the joint's decoder input. The new state is kept
    // aside until acceptState.
    virtual void decoderStep(int token) = 0;
    // Index of the largest of the first 1025 logits; the lowest index wins ties.
    virtual int jointArgmax() = 0;
    // Makes the state of the last decoderStep the current state.
    virtual void acceptState() = 0;
};

} // namespace ostrel
