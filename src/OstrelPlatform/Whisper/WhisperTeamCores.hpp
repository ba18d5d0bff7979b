// The cores one Whisper team is sized for before each of its graphs. A
// window's encoder runs on the cores the process gets; its token steps only
// on the cores no other work wants, which beside a busy program is one
// thread. The reading taken before the next encoder spans those token
// steps, and a lone thread's share says only that it could have had one
// core more: sized by it, the encoder's team never grew past two threads
// beside a busy program, and the channels of a call that split it kept a
// thread each. So the encoder is sized by the larger of the reading now and
// the one taken just after the team's last encoder, which spans that
// encoder's own run. Load that came meanwhile shows in the next encoder's
// reading, a window later. Kept free of whisper.cpp so the rule is tested
// without it.
#pragma once

#include <optional>

namespace ostrel {

class WhisperTeamCores {
public:
    enum class Graphs { encoder, tokenSteps };

    // The cores the graphs that come next are sized for, given the cores the
    // process gets now (`available`) and those no other work wants (`idle`).
    double before(Graphs next, double available, double idle);

private:
    std::optional<double> lastEncoder_;
    bool encoderRan_ = false;
};

} // namespace ostrel
