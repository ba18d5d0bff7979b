// The companion command-line tool as the windows that name it see it: the
// assistant registration and the help window's command-line section. A build
// may leave it out; both then say so instead of offering what cannot run.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel::CompanionTool {

// An executable file at `tool` now.
bool isInstalled(const std::filesystem::path& tool);
// The registration's sentence: the tool is not installed at `tool`.
std::string missingText(const std::filesystem::path& tool);

} // namespace ostrel::CompanionTool
