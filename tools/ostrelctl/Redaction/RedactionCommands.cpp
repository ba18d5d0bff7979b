// detect-pii [--language L] < TEXT.
#include "Command.hpp"

#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelPlatform/DataDetector/PlatformDataDetector.hpp"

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

const Registration detectPII("detect-pii", "detect-pii [--language L] < TEXT", detectPIICommand);

} // namespace
} // namespace ostrelctl
