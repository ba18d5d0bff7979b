// What the runtime logged when a compilation could not keep the precision it
// was asked for: "ml: <package> does not run in <precision> (<reason>);
// compiled in float32".
#pragma once

#include "Support/TempEnvironment.hpp"

#include <optional>
#include <string>

namespace ostrel::test {

// The reason logged for the package and precision; none when nothing was.
inline std::optional<std::string> fallbackReason(
    const LogCapture& log, const std::string& package, const std::string& precision)
{
    const std::string opening = "ml: " + package + " does not run in " + precision + " (";
    const std::string closing = "); compiled in float32";
    for (const auto& line : log.lines()) {
        const auto at = line.find(opening);
        const auto end = line.rfind(closing);
        if (at != std::string::npos && end != std::string::npos && end >= at + opening.size())
            return line.substr(at + opening.size(), end - at - opening.size());
    }
    return std::nullopt;
}

} // namespace ostrel::test
