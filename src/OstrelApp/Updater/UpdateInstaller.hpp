// The install steps of a found update inside a per-user install root
// (<root>/versions/<build>, <root>/current a symlink to one of them):
// download into <root>/.staging, check the archive's signature before
// anything reads it, unpack under guards, check the unpacked manifest, move
// the version into place and switch `current` atomically. Blocking; the
// Updater runs it on its worker. A failure removes the staging and leaves
// `current` as it was.
#pragma once

#include "OstrelApp/Updater/UpdateFeed.hpp"
#include "OstrelPlatform/Hashing/Ed25519.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace ostrel {

class UpdateTransport;

struct InstallLayout {
    std::filesystem::path root;

    std::filesystem::path current() const { return root / "current"; }
    std::filesystem::path versions() const { return root / "versions"; }
    std::filesystem::path staging() const { return root / ".staging"; }
    std::filesystem::path program() const { return current() / "bin" / "Ostrel"; }

    // The root when `program` runs from <root>/versions/<build>/bin/... (or
    // through <root>/current) and <root>/current is a symbolic link.
    static std::optional<InstallLayout> ofProgram(const std::filesystem::path& program);
    // The build of the version `current` points at (its manifest), else 0.
    std::int64_t currentBuild() const;
};

class UpdateInstaller {
public:
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    using Progress = std::function<void(double)>;

    UpdateInstaller(InstallLayout layout, Ed25519::PublicKey key, UpdateTransport& transport);

    // Steps 1-2: a fresh staging folder (0700), the archive in it (0600), its
    // length equal to the item's, its signature checked. Returns the archive.
    std::filesystem::path stage(const UpdateItem& item, const Progress& progress = {}, std::stop_token stop = {});
    // Steps 4-6 on a staged archive: unpack, verify the manifest (its build
    // equal to the item's and above installedBuild), move, switch, prune.
    // Returns the new version's folder.
    std::filesystem::path install(const UpdateItem& item, std::int64_t installedBuild, const std::filesystem::path& archive);
    // Removes the staging folder; never throws.
    void discardStaging() noexcept;

private:
    InstallLayout layout_;
    Ed25519::PublicKey key_;
    UpdateTransport& transport_;
};

} // namespace ostrel
