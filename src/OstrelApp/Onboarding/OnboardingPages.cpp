/*
 * Turns wizard state into what the permissions, library and related pages draw: row symbols,
 * tints, string keys, note texts and labels. It works only from the values passed in, apart from
 * the localised strings and the default library path.
 */
#include "OstrelApp/Onboarding/OnboardingPages.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/TildePath.hpp"
#include "OstrelCore/Storage/Paths.hpp"

namespace ostrel {

PermissionRowLook permissionRowLook(bool granted, bool required, bool usable)
{
    PermissionRowLook look;
    look.symbol = granted ? "checkmark.circle.fill" : "circle";
    look.symbolTint = granted ? PageTint::success : PageTint::secondary;
    look.suffixKey = required ? "onboarding.permissions.requiredSuffix" : "";
    look.buttonKey = granted ? "onboarding.permissions.granted" : "onboarding.permissions.grant";
    // The button is disabled once the permission is granted, and also when it can do nothing on
    // this desktop.
    look.buttonEnabled = !granted && usable;
    return look;
}

PermissionNote microphoneNote(bool soundServerMissing)
{
    if (!soundServerMissing)
        return {};
    // Pressing the button reads the microphone again: the connection retries on its own.
    const auto& strings = AppStrings::shared();
    // The note embeds the grant button's localised label so the text can refer to the button by
    // name.
    return {strings.format("onboarding.permissions.microphone.noSoundServer",
                           {strings.text("onboarding.permissions.grant")}),
            true};
}

PermissionNote notificationNote(const std::optional<NotificationReach>& reach)
{
    if (!reach)
        return {};
    const std::string_view key = notificationReachNoteKey(*reach);
    // Without a server there is nothing the button could start or open.
    return {key.empty() ? std::string() : AppStrings::shared().text(key), *reach != NotificationReach::none};
}

LibraryLabel libraryLabel(const std::optional<std::string>& choice, std::string defaultFolder)
{
    if (choice)
        return {*choice, true, "checkmark.circle.fill", PageTint::success};
    return {std::move(defaultFolder), false, "folder", PageTint::secondary};
}

// Abbreviated with the one-argument abbreviatingWithTilde, with no home folder passed in.
std::string defaultLibraryFolderLabel() { return abbreviatingWithTilde(Paths::defaultLibraryRoot().string()); }

} // namespace ostrel
