// detect-pii, tokenize, redact (redact --full runs in ostrelctl-ml).
#include "Command.hpp"
#include "RedactionShared.hpp"

#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelCore/Redaction/WordPieceTokenizer.hpp"
#include "OstrelPlatform/DataDetector/PlatformDataDetector.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Detects structured personal data in stdin, in Russian unless --language is given. Each span
// prints as start, end, category, source and "weak" or "strong".
int detectPIICommand(Args& args)
{
    const std::string language = args.value("--language").value_or("ru");
    const StructuredPIIDetector detector(std::make_shared<PlatformDataDetector>(language));
    for (const auto& span : detector.detect(readStdin()))
        std::cout << span.start << ' ' << span.end << ' ' << RedactionCategories::rawValue(span.category) << ' '
                  << rawValue(span.source) << ' ' << (span.isWeak ? "weak" : "strong") << '\n';
    return 0;
}

// Loads the vocabulary file, lowercasing when --lower is given, and prints each token of stdin as
// its id and start and end offsets.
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

// Without --full, it redacts the stdin timeline using only the structured detector, in the
// timeline's language unless one is given. It prints the result with no engine list.
int redactCommand(Args& args)
{
    const auto language = args.value("--language");
    if (args.flag("--full"))
        return runInMLProgram(args); // the service's redactor runs the entity model
    TranscriptTimeline timeline = TranscriptJSON::decode(readStdin());
    if (language)
        timeline.language = *language;
    const StructuredPIIDetector detector(std::make_shared<PlatformDataDetector>(timeline.language));
    const auto result = TimelineRedactor::redact(timeline, [&](std::string_view text) { return detector.detect(text); });
    printRedaction(result, {});
    return 0;
}

const Registration tokenize("tokenize", "tokenize --vocab VOCAB.txt [--lower] < TEXT   (id start end per token)",
                            tokenizeCommand);
const Registration redact("redact", kRedactUsage, redactCommand);
const Registration detectPII("detect-pii", "detect-pii [--language L] < TEXT   (default language ru)", detectPIICommand);

} // namespace
} // namespace ostrelctl
