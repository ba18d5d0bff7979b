// The program's command-line options, shared by its modes (screenshot,
// player probe, the application itself).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Takes "--name VALUE" or "--name=VALUE" out of the list; the last one wins.
std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name);

} // namespace ostrel
