// audio load, echo-coupling: the service's view of an audio file.
#include "Command.hpp"

#include "OstrelAEC/EchoCouplingGate.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// The peak is the largest absolute sample, and it is 0 for an empty channel. For example, samples
// {0.2, -0.5, 0.1} print "3 samples, peak 0.5000".
void printChannel(const char* name, const std::vector<float>& samples)
{
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::abs(v));
    std::printf("%s: %zu samples, peak %.4f\n", name, samples.size(), double(peak));
}

int audioCommand(Args& args)
{
    if (args.shift() != "load")
        throw UsageError{"unknown audio subcommand"};
    const bool mono = args.flag("--mono");
    const auto file = args.shift();
    if (!file)
        throw UsageError{"FILE is required"};
    try {
        // `--mono` asks the loader for a single 16 kHz channel; otherwise the file's two channels
        // are reported separately as mic and system.
        if (mono) {
            printChannel("mono", AudioLoader::loadMono16k(*file));
        } else {
            const auto stereo = AudioLoader::loadStereoChannels16k(*file);
            printChannel("mic", stereo.mic);
            printChannel("system", stereo.system);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

int echoCouplingCommand(Args& args)
{
    const auto file = args.shift();
    if (!file)
        throw UsageError{"FILE is required"};
    try {
        const auto stereo = AudioLoader::loadStereoChannels16k(*file);
        // Prints the peak correlation between the mic and system channels at the loader's own
        // sample rate, to three decimals.
        std::printf("%.3f\n", double(EchoCouplingGate::peakCorrelation(stereo.mic, stereo.system, AudioLoader::sampleRate)));
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

const Registration audio("audio", "audio load FILE [--mono]", audioCommand);
const Registration echo("echo-coupling", "echo-coupling FILE", echoCouplingCommand);

} // namespace
} // namespace ostrelctl
