// The core's own localised texts (session titles, transcript labels, error
// texts), Russian or English by locale identifier. Lookups never fail: a key
// without a text answers the key itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::OstrelLocalization {

inline constexpr std::string_view bundleName = "Ostrel_OstrelCore.bundle";

// "ru" for an identifier that starts with "ru" in any letter case, else "en".
std::string_view languageFor(std::string_view localeID);

// The key's text, or the key itself.
std::string string(std::string_view key, std::string_view localeID);
// The key's counted text with the count filled in; a missing key is its own format.
std::string string(std::string_view key, std::int64_t count, std::string_view localeID);
// The key's text with its one text placeholder ("%@") filled in.
std::string string(std::string_view key, std::string_view localeID, std::string_view argument);
// Either or both values; what ostrelctl l10n calls.
std::string format(std::string_view key, std::string_view localeID, std::optional<std::int64_t> count,
                   std::optional<std::string_view> argument);

// The bundle folder this process uses, found once: $OSTREL_RESOURCES_DIR, then
// <executable dir>/../share/ostrel, then the executable's own folder. Nothing
// when none holds the bundle (logged once; every lookup then answers its key).
const std::optional<std::filesystem::path>& bundlePath();
// The first of these folders that holds the bundle (by default the core's);
// logs when none does.
std::optional<std::filesystem::path> locateBundle(const std::vector<std::filesystem::path>& folders,
                                                  std::string_view name = bundleName);
// Where bundles are looked for, in order: $OSTREL_RESOURCES_DIR, then
// <executable dir>/../share/ostrel, then the executable's own folder.
std::vector<std::filesystem::path> resourceFolders();

} // namespace ostrel::OstrelLocalization
