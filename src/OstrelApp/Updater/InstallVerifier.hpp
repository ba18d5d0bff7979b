// Checks an installed version folder against its signed manifest: first the
// manifest's signature, then the application's files, then the service's.
// Stands in for a code-signature check after a self-update and guards the
// installer before it switches `current`.
#pragma once

#include "OstrelApp/Updater/InstallManifest.hpp"
#include "OstrelPlatform/Hashing/Ed25519.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

struct InstallVerdict {
    enum class Part { none, app, service };
    Part failed = Part::none;
    std::string reason;
    std::optional<InstallManifest> manifest; // set when the signature held

    bool ok() const { return failed == Part::none; }
    // "ok", "app: <reason>" or "service: <reason>".
    std::string text() const;
};

namespace InstallVerifier {

// Stops at the first failure. The app part covers the signature and every
// file but the service and the two manifest files (hash, exact mode, nothing
// unlisted, no symbolic link, bin/Ostrel listed with the app's identifier);
// the service part covers bin/OstrelService with the service's identifier.
InstallVerdict verify(const std::filesystem::path& root, const Ed25519::PublicKey& key);

} // namespace InstallVerifier
} // namespace ostrel
