// For tests that run the real program on Xvfb: the built programs, the
// defaults that skip the first-run onboarding window, and the shown windows.
#pragma once

#include "Support/TestPaths.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::test::desktop {

inline const std::string app = std::string(OSTREL_BUILD_DIR) + "/src/OstrelApp/Ostrel";
inline const std::string trayHost = std::string(OSTREL_BUILD_DIR) + "/tests/Fakes/FakeTrayHost/fake-tray-host";
inline const std::string ctl = std::string(OSTREL_BUILD_DIR) + "/tools/ostrelctl/ostrelctl";

// Consent given and onboarding done in the current defaults, so no
// onboarding window opens at start and takes the keyboard focus. Throws
// when ostrelctl cannot write them.
void skipOnboarding();

// The program's log under this home folder; empty before it is written.
std::string programLog(const std::filesystem::path& home);

// The X windows shown whose name matches the pattern (xdotool's), one id each.
std::vector<std::string> shownWindows(const std::string& namePattern);

} // namespace ostrel::test::desktop
