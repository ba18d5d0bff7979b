// What the player bar shows and how its slider scrubs: while the user drags,
// the bar shows the drag position and ignores position reports; releasing
// seeks once. The bar's widget draws from it.
#pragma once

#include <string>

namespace ostrel {

class TranscriptPlayer;

class PlayerBarState {
public:
    explicit PlayerBarState(TranscriptPlayer& player) : player_(player) {}

    // Rounded half away from zero: "MM:SS" below an hour, then "H:MM:SS".
    // Negative and non-finite values show 00:00; huge ones are capped.
    static std::string timeLabel(double seconds);

    void dragBegan();
    void dragMoved(double value);
    void dragEnded();

    bool isScrubbing() const { return scrubbing_; }
    double scrubValue() const { return scrubValue_; }
    double sliderValue() const;
    double sliderMaximum() const;
    bool isEnabled() const;
    std::string positionLabel() const;
    std::string lengthLabel() const;

private:
    TranscriptPlayer& player_;
    bool scrubbing_ = false;
    double scrubValue_ = 0;
};

} // namespace ostrel
