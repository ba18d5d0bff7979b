// "MANIFEST.json" at the top of an installed version: its build and every
// file's SHA-256 and mode, with "MANIFEST.sig" beside it (the raw Ed25519
// signature over the JSON bytes). Written by `ostrelctl update make-manifest`,
// checked by InstallVerifier after an update and by the installer.
#pragma once

#include "OstrelPlatform/Hashing/Ed25519.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {

struct InstallManifest {
    static constexpr const char* fileName = "MANIFEST.json";
    static constexpr const char* signatureName = "MANIFEST.sig";
    // A manifest larger than this is refused unread.
    static constexpr std::uint64_t maxBytes = 16 << 20;
    static constexpr const char* appIdentifier = "com.vendrix.Ostrel";
    static constexpr const char* serviceIdentifier = "com.vendrix.OstrelService";
    static constexpr const char* appPath = "bin/Ostrel";
    static constexpr const char* servicePath = "bin/OstrelService";

    struct File {
        std::string path; // relative, "/"-separated
        std::string sha256;
        unsigned mode = 0;
        std::string identifier; // set for the two programs only
        bool operator==(const File&) const = default;
    };

    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    std::string identifier = appIdentifier;
    std::string version;
    std::int64_t build = 0;
    std::vector<File> files;

    // Throws Error for anything but the documented shape (unsafe or repeated
    // paths, a mode that is not octal, a build that is not positive).
    static InstallManifest parse(std::string_view json);
    std::string json() const;

    // MANIFEST.json of an installed folder, when it can be read and parsed.
    static std::optional<InstallManifest> read(const std::filesystem::path& root);
    // Lists every regular file below root (except the two manifest files),
    // writes MANIFEST.json and MANIFEST.sig. Throws Error or std::system_error.
    static InstallManifest write(const std::filesystem::path& root, const Ed25519::PrivateKey& key,
                                 const std::string& version, std::int64_t build);
};

} // namespace ostrel
