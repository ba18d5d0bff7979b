// log MESSAGE [--repeat N]: writes through the process-wide log and waits for the writer.
#include "Command.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <charconv>

using namespace ostrel;

namespace ostrelctl {
namespace {

int logCommand(Args& args)
{
    int64_t repeat = 1;
    if (const auto text = args.value("--repeat")) {
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), repeat);
        if (ec != std::errc() || end != text->data() + text->size() || repeat < 1)
            throw UsageError{"--repeat needs a positive whole number"};
    }
    const auto message = args.shift();
    if (!message)
        throw UsageError{"a MESSAGE is required"};
    if (!args.positional().empty())
        throw UsageError{"one MESSAGE only (quote it)"};
    for (int64_t i = 1; i <= repeat; ++i) {
        ostrelLog(repeat == 1 ? *message : *message + " " + std::to_string(i));
        // Stay inside the writer's bounded queue so no copy is dropped.
        if (i % 10000 == 0)
            OstrelLog::shared().sync();
    }
    OstrelLog::shared().sync();
    return 0;
}

const Registration logging("log", "log MESSAGE [--repeat N]", logCommand);

} // namespace
} // namespace ostrelctl
