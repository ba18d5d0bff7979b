// The companion command-line tool as the windows that name it see it: the
// assistant registration and the help window's command-line section. This
// build makes no such tool (only its protocol framework); while none is
// installed, both say so plainly instead of offering what cannot run.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel::CompanionTool {

// An executable file at `tool` now.
bool isInstalled(const std::filesystem::path& tool);
// The windows' sentence in place of the tool's commands: this version of
// Ostrel has no such tool. It names no path: a user cannot install one there.
std::string absentText();

} // namespace ostrel::CompanionTool
