/*
 * Reports whether the companion tool exists as an executable regular file, and supplies the
 * localized sentence shown in its place.
 */
#include "OstrelApp/CompanionTool.hpp"

#include "OstrelApp/AppStrings.hpp"

#include <system_error>
#include <unistd.h>

namespace ostrel::CompanionTool {

bool isInstalled(const std::filesystem::path& tool)
{
    std::error_code error;
    return std::filesystem::is_regular_file(tool, error) && ::access(tool.c_str(), X_OK) == 0;
}

std::string absentText() { return AppStrings::shared().text("settings.mcp.toolAbsent"); }

} // namespace ostrel::CompanionTool
