// The one reader of the licence agreement: the file the string table names
// under "about.eulaResource" (".txt"), read afresh on every use. Anything
// short of a readable, valid UTF-8 file gives "about.eula.fallback".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

class AppStrings;

namespace EULAResource {

// The agreement file of the shared tables' language in the bundle, if any.
std::optional<std::filesystem::path> url();
// Its text, or the fallback text.
std::string text();

// The same over a given Legal/ folder and tables (tests, ostrelctl --legal-dir).
std::optional<std::filesystem::path> url(const std::optional<std::filesystem::path>& folder, const AppStrings& strings);
std::string text(const std::optional<std::filesystem::path>& folder, const AppStrings& strings);

} // namespace EULAResource
} // namespace ostrel
