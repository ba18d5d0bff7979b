// gigaam transcribe, diarize: the service's Russian engine and its diarizer on one audio file.
#include "Command.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/Diarization/ClusteringDiarizer.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"
#include "OstrelService/Engines/Diarization/NeuralDiarizer.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMEngine.hpp"

#include <cstdio>
#include <functional>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Runs a command body; failures print their code and text and exit 1.
int reportingFailures(const std::function<void()>& body)
{
    try {
        body();
    } catch (const OstrelError& e) {
        std::cerr << e.code() << ": " << e.description() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

int gigaamCommand(Args& args)
{
    if (args.shift() != "transcribe")
        throw UsageError{"unknown gigaam subcommand"};
    const auto models = args.value("--models");
    const auto threads = args.value("--threads");
    const auto file = args.shift();
    if (!file)
        throw UsageError{"FILE is required"};
    return reportingFailures([&] {
        ml::MLRuntime::configureThreads(threads ? std::stoi(*threads) : 4);
        const auto samples = AudioLoader::loadMono16k(*file);
        GigaAMEngine engine(models ? std::filesystem::path(*models) : Paths::modelsDir());
        const auto output = engine.transcribe(samples, "ru",
            [](const Segment& s) { std::printf("%.2f\t%.2f\t%s\n", s.start, s.end, s.text.c_str()); }, {});
        std::fflush(stdout);
        std::cerr << output.segments.size() << " segments, language " << output.language << "\n";
    });
}

int diarizeCommand(Args& args)
{
    const auto config = args.value("--config");
    const auto file = args.shift();
    if (!file)
        throw UsageError{"FILE is required"};
    return reportingFailures([&] {
        const auto samples = AudioLoader::loadMono16k(*file);
        NeuralDiarizer diarizer(std::make_shared<diarization::ClusteringDiarizer>(
            config ? std::optional<std::filesystem::path>(*config) : std::nullopt));
        for (const auto& span : diarizer.diarize(samples, {}))
            std::printf("%.2f\t%.2f\t%s\n", span.start, span.end, span.speakerId.c_str());
    });
}

const Registration gigaam("gigaam",
    "gigaam transcribe FILE [--models DIR] [--threads N]\n"
    "  prints start, end and text of each segment (DIR holds speech-ru-pack; defaults: the models folder, 4 threads)",
    gigaamCommand);
const Registration diarize("diarize", "diarize FILE [--config JSON]\n  prints start, end and speaker id of each span (JSON: diarizer settings to try)", diarizeCommand);

} // namespace
} // namespace ostrelctl
