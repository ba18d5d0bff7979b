// What the welcome, permissions, launch-at-login, library and closing pages
// show, decided without widgets: the permission row's look and note, and the
// library label. The pages only draw these.
#pragma once

#include "OstrelApp/NotificationBackend.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The colour roles the pages use for symbols and texts.
enum class PageTint { primary, secondary, success };

struct PermissionRowLook {
    std::string_view symbol;     // "checkmark.circle.fill" or "circle"
    PageTint symbolTint = PageTint::secondary;
    std::string_view suffixKey;  // empty when the permission is optional
    std::string_view buttonKey;
    bool buttonEnabled = true;
    bool operator==(const PermissionRowLook&) const = default;
};

// `usable`: the button can do something on this desktop; without it the
// button stays disabled and the row's note says why.
PermissionRowLook permissionRowLook(bool granted, bool required, bool usable = true);

// The line under a permission row that says why it is not granted and what
// happens instead; empty when nothing needs saying.
struct PermissionNote {
    std::string text;
    bool usable = true; // the row's button can do something here
    bool operator==(const PermissionNote&) const = default;
};
PermissionNote microphoneNote(bool soundServerMissing);
// Nothing known yet (before the first read) says nothing.
PermissionNote notificationNote(const std::optional<NotificationReach>& reach);

struct LibraryLabel {
    std::string folder;          // the "onboarding.library.savingTo" argument
    bool chosen = false;
    std::string_view symbol;     // "checkmark.circle.fill" or "folder"
    PageTint tint = PageTint::secondary; // the symbol's; the text is secondary while nothing is chosen
    bool operator==(const LibraryLabel&) const = default;
};

// `defaultFolder` is what the label names while nothing is chosen.
LibraryLabel libraryLabel(const std::optional<std::string>& choice, std::string defaultFolder);
// The default library folder as the page shows it: Paths::defaultLibraryRoot()
// with "~" for the home folder (the documents folder comes from user-dirs.dirs).
std::string defaultLibraryFolderLabel();

} // namespace ostrel
