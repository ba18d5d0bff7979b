// The application's login item: start it when the user logs in. Used by the
// onboarding's finish and the settings' General tab; the desktop form is
// XdgAutostartLoginItem (OstrelAppDesktop), tests use fakes.
#pragma once

#include <filesystem>
#include <string_view>

namespace ostrel {

// The desktop here has no approval step, so there is no "requires approval".
enum class LoginItemStatus { disabled, enabled };
std::string_view loginItemStatusName(LoginItemStatus status);

class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual LoginItemStatus status() = 0;
    // Starts `program` at login from now on; throws std::exception with a
    // readable text when that cannot be recorded.
    virtual void registerItem(const std::filesystem::path& program) = 0;
    // Stops starting it at login; nothing registered is fine. Throws on failure.
    virtual void unregisterItem() = 0;
};

} // namespace ostrel
