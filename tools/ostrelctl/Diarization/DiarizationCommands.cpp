// diarize: the service's diarizer on one audio file.
#include "Command.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"
#include "OstrelService/Engines/Diarization/NeuralDiarizer.hpp"

#include <cstdio>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Loads FILE as 16 kHz mono and runs the diarizer with default options. It prints each span as
// start, end and speaker, tab-separated, with times to two decimals.
int diarizeCommand(Args& args)
{
    const auto file = args.shift();
    // A missing FILE throws before the try, so it ends as a usage error rather than exit status 1.
    if (!file)
        throw UsageError{"FILE is required"};
    try {
        const auto samples = AudioLoader::loadMono16k(*file);
        NeuralDiarizer diarizer;
        for (const auto& span : diarizer.diarize(samples, {}))
            std::printf("%.2f\t%.2f\t%s\n", span.start, span.end, span.speakerId.c_str());
    } catch (const OstrelError& e) {
        std::cerr << e.code() << ": " << e.description() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

const Registration diarize("diarize", "diarize FILE\n  prints start, end and speaker id of each span", diarizeCommand);

} // namespace
} // namespace ostrelctl
