// pipeline run: one transcription job in this process with the scripted fake
// engine and diarizer (a test seam; the service never uses them).
#include "Command.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelService/Engines/Fake/FakeDiarizationEngine.hpp"
#include "OstrelService/Engines/Fake/FakeTranscriptionEngine.hpp"
#include "OstrelService/Pipeline/TranscriptionPipeline.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// An imported session keeps its file as "source.<extension>".
std::optional<std::filesystem::path> importedSource(const std::filesystem::path& folder)
{
    // Errors go into ec, so an unreadable folder yields no source instead of throwing. The first
    // regular file whose stem is "source", such as source.m4a, is returned.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().stem() == "source")
            return entry.path();
    return std::nullopt;
}

// Runs one job through a pipeline built from the fake engines. An imported session is transcribed
// from its source file; any other session is transcribed as recorded. It then rereads the
// session's metadata and prints the transcript status and error.
int pipelineCommand(Args& args)
{
    if (args.shift() != "run")
        throw UsageError{"unknown pipeline subcommand"};
    const auto language = args.value("--language");
    const auto engine = args.value("--engine");
    const bool diarize = args.flag("--diarize");
    const auto session = args.shift();
    if (!session || !language || !engine)
        throw UsageError{"SESSION, --language and --engine are required"};
    if (*engine != "fake")
        throw UsageError{"only --engine fake runs in process"};

    TranscriptionPipeline::Parts parts;
    parts.transcription = std::make_shared<FakeTranscriptionEngine>();
    parts.diarization = std::make_shared<FakeDiarizationEngine>();
    parts.loadStereo = AudioLoader::loadStereoChannels16k;
    parts.loadMono = AudioLoader::loadMono16k;
    parts.engine = EngineKind::whisper;
    parts.echoCancellation = true;
    const TranscriptionPipeline pipeline(std::move(parts));
    bool failed = false;
    // A pipeline failure is noted but does not return early, so the status written into the
    // session's metadata is still read and printed.
    try {
        const SessionMeta meta = SessionMetaFile::read(*session);
        if (meta.kind == SessionKind::dropped) {
            const auto source = importedSource(*session);
            if (!source)
                throw std::runtime_error("no source.* file in the session");
            pipeline.transcribeDropped(*session, *source, *language, diarize, {}, {});
        } else {
            pipeline.transcribeRecorded(*session, *language, diarize, {});
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        failed = true;
    }
    try {
        const auto transcript = SessionMetaFile::read(*session).transcript;
        std::cout << SessionMeta::Transcript::rawValue(transcript.status);
        if (transcript.error)
            std::cout << " " << *transcript.error;
        std::cout << "\n";
        // Exits 0 only when the pipeline threw nothing and the transcript status is ready.
        return !failed && transcript.status == SessionMeta::Transcript::Status::ready ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

const Registration pipeline("pipeline", "pipeline run SESSION --language L --engine fake [--diarize]", pipelineCommand);

} // namespace
} // namespace ostrelctl
