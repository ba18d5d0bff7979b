// Names of session folders: "dd.MM.yyyy-HH.mm-<kind>[-<suffix>][-<n>]" from
// the session's start time in a named time zone. Recordings use the kind
// "call", imports "dropped" with the file's name as suffix.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::SessionPathBuilder {

// Suffixes longer than this many characters are left out, not shortened.
inline constexpr std::size_t maxSuffixCharacters = 30;

// The time zone is an IANA identifier ("Europe/Moscow"); an unknown one is
// treated as UTC. The process's TZ is never touched.
std::string folderName(SessionDate date, std::string_view kind, std::optional<std::string_view> suffix,
                       std::string_view timeZoneID);
// Whether a folder's name is one that folderName gives for this kind, at any
// time, with or without a suffix and a number.
bool namesKind(std::string_view name, std::string_view kind);
// The identifier of the machine's current time zone (ICU's default).
std::string currentTimeZoneID();

// Every user-perceived character becomes one character: ASCII letters, digits,
// "-" and "_" stay, anything else becomes "_"; the first maxLength are kept.
std::string sanitize(std::string_view text, std::size_t maxLength);

// The base itself, else base-2, base-3, ... the first one `exists` calls free.
std::string uniqueFolderName(const std::string& base, const std::function<bool(const std::string&)>& exists);

// Creates the first free folder of base, base-2, base-3 ... under root with
// mkdir (mode 0700), so two creators never get the same folder. Answers the
// created folder; throws std::system_error when mkdir fails for another reason.
std::filesystem::path createUniqueFolder(const std::filesystem::path& root, const std::string& base);

} // namespace ostrel::SessionPathBuilder
