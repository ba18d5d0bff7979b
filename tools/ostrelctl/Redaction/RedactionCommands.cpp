// detect-pii, tokenize, redact.
#include "Command.hpp"

#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelCore/Redaction/TimelineRedactor.hpp"
#include "OstrelCore/Redaction/WordPieceTokenizer.hpp"
#include "OstrelCore/Transcript/TranscriptJSON.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/DataDetector/PlatformDataDetector.hpp"
#include "OstrelService/Redaction/Redactor.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

int detectPIICommand(Args& args)
{
    const std::string language = args.value("--language").value_or("ru");
    const StructuredPIIDetector detector(std::make_shared<PlatformDataDetector>(language));
    for (const auto& span : detector.detect(readStdin()))
        std::cout << span.start << ' ' << span.end << ' ' << RedactionCategories::rawValue(span.category) << ' '
                  << rawValue(span.source) << ' ' << (span.isWeak ? "weak" : "strong") << '\n';
    return 0;
}

int tokenizeCommand(Args& args)
{
    const auto vocab = args.value("--vocab");
    if (!vocab)
        throw UsageError{"--vocab is required"};
    const bool lower = args.flag("--lower");
    const auto tokenizer = WordPieceTokenizer::fromFile(*vocab, lower);
    for (const auto& token : tokenizer.tokenize(readStdin()))
        std::cout << token.id << ' ' << token.start << ' ' << token.end << '\n';
    return 0;
}

// The redacted timeline in its transcript.json form with the counts by category.
void printRedaction(const TimelineRedactor::Result& result, const std::vector<std::string>& engines)
{
    nlohmann::json out{{"timeline", nlohmann::json::parse(TranscriptJSON::encode(result.timeline))},
                       {"spans", result.spanCounts}};
    if (!engines.empty())
        out["engines"] = engines;
    std::cout << out.dump(2) << '\n';
}

int redactCommand(Args& args)
{
    const auto language = args.value("--language");
    TranscriptTimeline timeline = TranscriptJSON::decode(readStdin());
    if (language)
        timeline.language = *language;
    if (args.flag("--full")) {
        // The service's redactor, with the entity model when its pack is installed.
        auto output = Redactor(ModelCatalog::modelsRoot()).redact(timeline);
        printRedaction({std::move(output.timeline), std::move(output.info.spans)}, output.info.engines);
        return 0;
    }
    const StructuredPIIDetector detector(std::make_shared<PlatformDataDetector>(timeline.language));
    const auto result = TimelineRedactor::redact(timeline, [&](std::string_view text) { return detector.detect(text); });
    printRedaction(result, {});
    return 0;
}

const Registration tokenize("tokenize", "tokenize --vocab VOCAB.txt [--lower] < TEXT   (id start end per token)",
                            tokenizeCommand);
const Registration redact("redact", "redact [--language L] [--full] < TIMELINE.json   (language: the timeline's own unless given; --full: the service's redactor)", redactCommand);
const Registration detectPII("detect-pii", "detect-pii [--language L] < TEXT   (default language ru)", detectPIICommand);

} // namespace
} // namespace ostrelctl
