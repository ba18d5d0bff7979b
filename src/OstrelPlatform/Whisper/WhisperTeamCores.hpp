// The cores one Whisper team is sized for before each of its graphs. A
// window's token steps, whose operations take microseconds, run only on the
// cores no other work wants: beside a busy program, one thread. Its encoder,
// whose matrix products take long and are handed out in chunks as threads
// come free, runs on the most of:
// - the cores the process gets now;
// - those read just after the team's last encoder, which span that
//   encoder's own run: the reading now spans the token steps, and a lone
//   thread's share says only that it could have had one core more;
// - a team whose threads each still get half a CPU (CpuLoad's wide team):
//   the CPUs are shared between programs before their threads, so beside
//   one busy program a team gets its half of the machine only with a
//   thread on every CPU.
// Sized by the first alone, the turbo model's encoder kept two or three
// threads beside a busy program. Kept free of whisper.cpp so the rule is
// tested without it.
#pragma once

#include <optional>

namespace ostrel {

class WhisperTeamCores {
public:
    enum class Graphs { encoder, tokenSteps };

    // The cores the graphs that come next are sized for, given the cores the
    // process gets now (`available`), those no other work wants (`idle`)
    // and a wide team's (`wide`, none when unknown; read for an encoder).
    double before(Graphs next, double available, double idle, std::optional<double> wide = std::nullopt);

private:
    std::optional<double> lastEncoder_;
    bool encoderRan_ = false;
};

} // namespace ostrel
