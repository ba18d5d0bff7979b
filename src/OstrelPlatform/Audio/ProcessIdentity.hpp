// Maps what the sound server knows about an audio stream's process to the
// call-application registry's identifiers ("us.zoom.xos"), so Linux
// processes fall into the same families as the registry's tables expect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Every text field but `executablePath` and `cgroup` is set by the client
// itself and is untrusted; all are optional (empty = unknown).
struct StreamIdentityFacts {
    std::string applicationID{};   // "application.id"
    std::string flatpakID{};       // from the stream's properties
    std::string snapName{};        // from the stream's properties
    std::string binary{};          // "application.process.binary"
    std::string applicationName{}; // "application.name"
    std::string executablePath{};  // /proc/<pid>/exe, read by the layer
    std::string cgroup{};          // /proc/<pid>/cgroup, read by the layer
};

namespace ProcessIdentity {

// Longest identifier passed on; longer client texts are cut.
inline constexpr std::size_t maxLength = 128;

// The registry identifier of a stream's process. Order: application id,
// Flatpak or Snap id (properties first, then the cgroup), binary name,
// application name; each through the alias table. An unknown application
// gets "exe:" + its binary (or application name); nothing known → "".
std::string resolve(const StreamIdentityFacts& facts);

// The alias table alone: a known Linux name or id → registry identifier.
std::optional<std::string> alias(std::string_view name);

// Drops control characters and cuts to maxLength bytes (never inside a
// UTF-8 sequence). For texts that reach the log or meta.json.
std::string sanitize(std::string_view text);

// "app-flatpak-us.zoom.Zoom-1234.scope" → "us.zoom.Zoom".
std::optional<std::string> flatpakIDFromCgroup(std::string_view cgroup);
// "snap.zoom-client.zoom-client-1a2b.scope" → "zoom-client".
std::optional<std::string> snapNameFromCgroup(std::string_view cgroup);

} // namespace ProcessIdentity
} // namespace ostrel
