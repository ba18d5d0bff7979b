// whisper transcribe FILE --language L [--models DIR] (in ostrelctl-ml)
#include "Command.hpp"
#include "WhisperUsage.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"
#include "OstrelService/Engines/Whisper/WhisperEngine.hpp"

#include <cstdio>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Runs "whisper transcribe". The subcommand word is shifted first; both options are then consumed
// before FILE is shifted, so FILE is the first leftover word wherever it sits, as in "transcribe
// --language en a.wav".
int whisperCommand(Args& args)
{
    if (args.shift() != "transcribe")
        throw UsageError{"unknown whisper subcommand"};
    const std::string language = args.value("--language").value_or("auto");
    const std::filesystem::path models = args.value("--models").value_or(ModelCatalog::modelsRoot().string());
    const auto file = args.shift();
    if (!file)
        throw UsageError{"FILE is required"};
    const std::string dirName = ModelCatalog::spec(EngineKind::whisper).dirName;
    // The engine's folder is the models root joined with the whisper directory name from the
    // catalog.
    WhisperEngine engine(dirName, models, models / dirName);
    try {
        const auto samples = AudioLoader::loadMono16k(*file);
        // Passes empty options and a default stop token, which never requests a stop.
        const auto output = engine.transcribe(samples, language, {}, std::stop_token{});
        std::cout << "language " << output.language << "\n";
        for (const auto& s : output.segments) {
            char times[64];
            // Each segment prints as start, end and text separated by tabs, with times to two
            // decimals: 1.5 and 3.25 print as "1.50\t3.25\t".
            std::snprintf(times, sizeof(times), "%.2f\t%.2f\t", s.start, s.end);
            std::cout << times << s.text << "\n";
        }
        return 0;
    } catch (const OstrelError& e) {
        // The error code goes to stdout and its description to stderr, and the command exits with
        // 1.
        std::cout << e.code() << "\n";
        std::cerr << e.description() << "\n";
        return 1;
    }
}

const Registration whisper("whisper", kWhisperUsage, whisperCommand);

} // namespace
} // namespace ostrelctl
