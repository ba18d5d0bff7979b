// redact --full (in ostrelctl-ml): the service's redactor, with the entity
// model when its pack is installed. ostrelctl runs this program for --full only.
#include "Command.hpp"
#include "RedactionShared.hpp"

#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelService/Redaction/Redactor.hpp"

using namespace ostrel;

namespace ostrelctl {
namespace {

int redactCommand(Args& args)
{
    const auto language = args.value("--language");
    args.flag("--full");
    TranscriptTimeline timeline = TranscriptJSON::decode(readStdin());
    if (language)
        timeline.language = *language;
    auto output = Redactor(ModelCatalog::modelsRoot()).redact(timeline);
    printRedaction({std::move(output.timeline), std::move(output.info.spans)}, output.info.engines);
    return 0;
}

const Registration redact("redact", kRedactUsage, redactCommand);

} // namespace
} // namespace ostrelctl
