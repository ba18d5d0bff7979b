// Which applications are call applications, which never count as a call, and
// which helper processes belong to which application family. Identifiers are
// application ids (on Linux supplied by the sound-server layer) and compare
// exactly and case-sensitively. Used by call detection and the coordinator.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::CallAppRegistry {

struct Classification {
    enum class Kind { knownCallApp, ignored, unknown };
    Kind kind = Kind::unknown;
    std::string canonical; // knownCallApp only
    std::string name;      // knownCallApp only

    static Classification knownCallApp(std::string canonical, std::string name)
    {
        return {Kind::knownCallApp, std::move(canonical), std::move(name)};
    }
    static Classification ignored() { return {Kind::ignored, {}, {}}; }
    static Classification unknown() { return {}; }
    bool operator==(const Classification&) const = default;
};

// The family an identifier belongs to: helper table, then the exact known and
// ignored identifiers, then the longest known or ignored identifier that the
// identifier extends by "." and more; otherwise the identifier itself.
std::string canonicalAppId(std::string_view appId);
Classification classify(std::string_view appId);

// Table look-ups (exact identifiers only).
std::optional<std::string_view> knownAppName(std::string_view appId);
bool isIgnored(std::string_view appId);
std::optional<std::string_view> helperCanonical(std::string_view appId);

// Table sizes, for checks.
std::size_t knownAppCount();
std::size_t helperCount();
std::size_t ignoredCount();

} // namespace ostrel::CallAppRegistry
