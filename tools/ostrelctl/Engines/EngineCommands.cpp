// diarize: the service's diarizer on one audio file; gigaam runs in ostrelctl-ml.
#include "Command.hpp"
#include "EngineShared.hpp"

#include "OstrelPlatform/Diarization/ClusteringDiarizer.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"
#include "OstrelService/Engines/Diarization/NeuralDiarizer.hpp"

#include <cstdio>

using namespace ostrel;

namespace ostrelctl {
namespace {

int diarizeCommand(Args& args)
{
    // Without --config the clustering diarizer is given nullopt and uses its own settings.
    const auto config = args.value("--config");
    const auto file = args.shift();
    if (!file)
        throw UsageError{"FILE is required"};
    // reportingFailures turns any OstrelError or std::exception thrown by the body into a message
    // on stderr and exit status 1.
    return reportingFailures([&] {
        const auto samples = AudioLoader::loadMono16k(*file);
        NeuralDiarizer diarizer(std::make_shared<diarization::ClusteringDiarizer>(
            config ? std::optional<std::filesystem::path>(*config) : std::nullopt));
        for (const auto& span : diarizer.diarize(samples, {}))
            std::printf("%.2f\t%.2f\t%s\n", span.start, span.end, span.speakerId.c_str());
    });
}

// Here gigaam is registered only to hand its arguments to runInMLProgram, which runs the command
// in ostrelctl-ml.
const Registration gigaam("gigaam", kGigaAMUsage, runInMLProgram);
const Registration diarize("diarize", "diarize FILE [--config JSON]\n  prints start, end and speaker id of each span (JSON: diarizer settings to try)", diarizeCommand);

} // namespace
} // namespace ostrelctl
