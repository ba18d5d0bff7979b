// The licence notices as the notices sheet shows them: "ThirdPartyNotices.txt",
// with the translation the string table names under "about.licensesTranslation"
// in front of it when there is one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class AppStrings;

namespace LicenseNotices {

inline constexpr std::string_view noticesName = "ThirdPartyNotices";

std::optional<std::filesystem::path> noticesFile(const std::optional<std::filesystem::path>& folder);
// Nothing when the table's text is empty or names no file.
std::optional<std::filesystem::path> translationFile(const std::optional<std::filesystem::path>& folder,
                                                     const AppStrings& strings);

// Missing or unreadable notices: "about.licenses.fallback". No translation
// (empty name, no file, unreadable): the notices alone. Otherwise the
// translation, "\n\n", "about.licenses.originalHeader", "\n\n", the notices.
std::string compose(const std::optional<std::filesystem::path>& folder, const AppStrings& strings);

} // namespace LicenseNotices
} // namespace ostrel
