// The check after a self-update: the running program must be the per-user
// install's bin/Ostrel, and that version folder must match its manifest signed
// with the key pinned in this build (application first, the service only after
// the application passed).
#pragma once

#include "OstrelPlatform/Hashing/Ed25519.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

// What the check looks at; current() is the running process.
struct RunningInstall {
    std::filesystem::path executable;    // /proc/self/exe
    std::filesystem::path installPrefix; // Paths::installPrefix(): the version folder
    std::optional<Ed25519::PublicKey> key; // the build's OSTREL_UPDATE_PUBLIC_KEY

    static RunningInstall current();
    // The program runs from <root>/versions/<build>/bin with <root>/current a link.
    bool isPerUserInstall() const;
};

namespace UpdateSignaturePin {

// "ok", or why the check failed ("app: …" or "service: …").
std::string check(const RunningInstall& install);
// True when check() passes; a failure is logged.
bool verifyRunningBundle(const RunningInstall& install = RunningInstall::current());

} // namespace UpdateSignaturePin
} // namespace ostrel
