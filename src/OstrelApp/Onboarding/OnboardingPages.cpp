#include "OstrelApp/Onboarding/OnboardingPages.hpp"

#include "OstrelApp/TildePath.hpp"
#include "OstrelCore/Storage/Paths.hpp"

namespace ostrel {

PermissionRowLook permissionRowLook(bool granted, bool required)
{
    PermissionRowLook look;
    look.symbol = granted ? "checkmark.circle.fill" : "circle";
    look.symbolTint = granted ? PageTint::success : PageTint::secondary;
    look.suffixKey = required ? "onboarding.permissions.requiredSuffix" : "";
    look.buttonKey = granted ? "onboarding.permissions.granted" : "onboarding.permissions.grant";
    look.buttonEnabled = !granted;
    return look;
}

LibraryLabel libraryLabel(const std::optional<std::string>& choice, std::string defaultFolder)
{
    if (choice)
        return {*choice, true, "checkmark.circle.fill", PageTint::success};
    return {std::move(defaultFolder), false, "folder", PageTint::secondary};
}

std::string defaultLibraryFolderLabel() { return abbreviatingWithTilde(Paths::defaultLibraryRoot().string()); }

} // namespace ostrel
