// gigaam transcribe (in ostrelctl-ml): the service's Russian engine on one audio file.
#include "Command.hpp"
#include "EngineShared.hpp"

#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/Memory/FreedMemory.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMEngine.hpp"

#include <cstdio>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Only "transcribe" is accepted; --models and --threads are read before FILE is taken from the
// words.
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
        FreedMemory::keepForReuse(); // as the service does
        // Four threads by default. A non-numeric --threads makes std::stoi throw, which
        // reportingFailures reports with exit status 1.
        ml::MLRuntime::configureThreads(threads ? std::stoi(*threads) : 4);
        const auto samples = AudioLoader::loadMono16k(*file);
        GigaAMEngine engine(models ? std::filesystem::path(*models) : Paths::modelsDir());
        // The language is fixed to "ru". Each segment is printed from the callback as the engine
        // produces it, not after the whole file.
        const auto output = engine.transcribe(samples, "ru",
            [](const Segment& s) { std::printf("%.2f\t%.2f\t%s\n", s.start, s.end, s.text.c_str()); }, {});
        // Flushing stdout first puts every segment line out before the summary goes to stderr, so
        // the order holds on a shared terminal.
        std::fflush(stdout);
        std::cerr << output.segments.size() << " segments, language " << output.language << "\n";
    });
}

const Registration gigaam("gigaam", kGigaAMUsage, gigaamCommand);

} // namespace
} // namespace ostrelctl
