// render, md-roundtrip, md-rename: the transcript text file from a shell.
#include "Command.hpp"

#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Transcript/MarkdownRenderer.hpp"
#include "OstrelCore/Transcript/TranscriptDocument.hpp"
#include "OstrelCore/Transcript/TranscriptJSON.hpp"

#include <cmath>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// --title, --epoch and --tz are required. --engine, if given, must be a known engine value. The
// timeline JSON is read from stdin and the rendered Markdown goes to stdout.
int render(Args& args)
{
    const auto title = args.value("--title");
    const auto epoch = args.value("--epoch");
    const auto zone = args.value("--tz");
    if (!title || !epoch || !zone)
        throw UsageError{"--title, --epoch and --tz are required"};
    warnIfUnknownTimeZone(*zone);
    std::optional<EngineKind> engine;
    if (const auto raw = args.value("--engine")) {
        engine = EngineKinds::fromRawValue(*raw);
        if (!engine)
            throw UsageError{"unknown engine " + *raw};
    }
    // stod also accepts "inf" and "nan", so the value is checked for finiteness before it becomes
    // a date.
    const double seconds = std::stod(*epoch);
    if (!std::isfinite(seconds))
        throw UsageError{"--epoch must be a finite number of seconds"};
    // The seconds become a double duration cast down to the system clock's tick, which drops any
    // fraction smaller than one tick.
    const auto date = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
    const auto note = args.value("--note");
    TranscriptTimeline timeline;
    try {
        // A timeline that does not decode prints its message and exits with 1, leaving stdout
        // empty.
        timeline = TranscriptJSON::decode(readStdin());
    } catch (const TranscriptJSON::DecodingError& e) {
        std::cerr << "ostrelctl: " << e.what() << "\n";
        return 1;
    }
    std::cout << MarkdownRenderer::render(timeline, UTF8::sanitized(*title), date, *zone, engine,
                                          note ? std::optional(UTF8::sanitized(*note)) : std::nullopt);
    return 0;
}

int roundTrip(Args&)
{
    // Stdin is sanitised, parsed and serialised again, so the output shows what a parse-then-write
    // round trip keeps.
    std::cout << TranscriptDocument::parse(UTF8::sanitized(readStdin())).serialized();
    return 0;
}

int rename(Args& args)
{
    // The first two positional words are OLD and NEW, in that order.
    const auto from = args.shift();
    const auto to = args.shift();
    if (!from || !to)
        throw UsageError{"OLD and NEW are required"};
    auto document = TranscriptDocument::parse(UTF8::sanitized(readStdin()));
    // Both names are sanitised like the file. A refused rename exits with 1 and writes no
    // document.
    if (document.renameSpeaker(UTF8::sanitized(*from), UTF8::sanitized(*to))
        == TranscriptDocument::RenameOutcome::refused) {
        std::cerr << "ostrelctl: a speaker name must not contain \"**:\" or a line break\n";
        return 1;
    }
    std::cout << document.serialized();
    return 0;
}

const Registration renderCommand("render",
                                 "render --title T --epoch SECONDS --tz ZONE [--engine whisper|gigaam] [--note TEXT]\n"
                                 "       < TIMELINE.json   (prints transcript.md.txt)",
                                 render);
const Registration roundTripCommand("md-roundtrip", "md-roundtrip < FILE   (parse and serialise)", roundTrip);
const Registration renameCommand("md-rename", "md-rename OLD NEW < FILE", rename);

} // namespace
} // namespace ostrelctl
