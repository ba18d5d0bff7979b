// timeline-json, merge-recorded, merge-dropped, merge-mic-only.
#include "Command.hpp"
#include "TranscriptInput.hpp"

#include "OstrelCore/Transcript/TimelineMerge.hpp"
#include "OstrelCore/Transcript/TranscriptJSON.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Decodes stdin and encodes it again; only a DecodingError is turned into a message and exit code
// 1, so other exceptions propagate.
int timelineJSON(Args&)
{
    try {
        std::cout << TranscriptJSON::encode(TranscriptJSON::decode(readStdin())) << "\n";
        return 0;
    } catch (const TranscriptJSON::DecodingError& e) {
        std::cerr << "ostrelctl: " << e.what() << "\n";
        return 1;
    }
}

std::string required(Args& args, const std::string& name)
{
    const auto value = args.value(name);
    if (!value)
        throw UsageError{name + " is required"};
    return *value;
}

// stod throws on text with no leading number and takes a numeric prefix, so "2x" gives 2; without
// --gap, the service's default gap is used.
double gapOption(Args& args)
{
    const auto gap = args.value("--gap");
    return gap ? std::stod(*gap) : TimelineMerge::serviceCoalesceGapSeconds;
}

// Without --diarization, the merge gets no speaker spans.
std::vector<DiarizedSpan> diarizationOption(Args& args)
{
    const auto path = args.value("--diarization");
    return path ? spansFromJSON(readFile(*path)) : std::vector<DiarizedSpan>{};
}

int print(const TranscriptTimeline& timeline)
{
    std::cout << TranscriptJSON::encode(timeline) << "\n";
    return 0;
}

// Both files are read before --language is looked up, so a missing language is reported only after
// both reads succeed.
int mergeRecorded(Args& args)
{
    const auto mic = segmentsFromJSON(readFile(required(args, "--mic")));
    const auto system = segmentsFromJSON(readFile(required(args, "--system")));
    const auto diarization = diarizationOption(args);
    const auto language = required(args, "--language");
    const bool echo = args.flag("--echo-cleanup");
    return print(TimelineMerge::mergeRecorded(mic, system, diarization, language, echo, gapOption(args)));
}

// --segments is taken first and --system as a fallback; the error names only --segments.
int mergeDropped(Args& args)
{
    auto path = args.value("--segments");
    if (!path)
        path = args.value("--system");
    if (!path)
        throw UsageError{"--segments is required"};
    const auto segments = segmentsFromJSON(readFile(*path));
    const auto diarization = diarizationOption(args);
    return print(TimelineMerge::mergeDropped(segments, diarization, required(args, "--language"), gapOption(args)));
}

int mergeMicOnly(Args& args)
{
    const auto mic = segmentsFromJSON(readFile(required(args, "--mic")));
    const auto diarization = diarizationOption(args);
    return print(TimelineMerge::mergeRecordedMicOnly(mic, diarization, required(args, "--language"), gapOption(args)));
}

// Registers the four commands under their names with their usage text.
const Registration timeline("timeline-json", "timeline-json < TIMELINE.json   (prints the transcript.json form)",
                            timelineJSON);
const Registration recorded("merge-recorded",
                            "merge-recorded --mic MIC.json --system SYS.json [--diarization DIA.json] --language L\n"
                            "               [--echo-cleanup] [--gap SECONDS]\n"
                            "  segments: [{\"start\",\"end\",\"text\"}]; spans: [{\"start\",\"end\",\"speakerId\"}]",
                            mergeRecorded);
const Registration dropped("merge-dropped",
                           "merge-dropped --segments|--system SEG.json [--diarization DIA.json] --language L [--gap SECONDS]",
                           mergeDropped);
const Registration micOnly("merge-mic-only",
                           "merge-mic-only --mic MIC.json [--diarization DIA.json] --language L [--gap SECONDS]",
                           mergeMicOnly);

} // namespace
} // namespace ostrelctl
