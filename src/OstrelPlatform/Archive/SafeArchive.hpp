// Unpacks an update archive (tar compressed with xz, nothing else) into a
// fresh folder without trusting its entries: regular files and folders only,
// at relative paths inside the folder, within entry and size limits. Used by
// the updater after the archive's signature has been checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ostrel::SafeArchive {

struct Limits {
    std::uint64_t maxEntries = 10'000;
    std::uint64_t maxBytes = std::uint64_t(2) << 30; // unpacked file data
};

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `into` must exist and be empty. Modes keep the owner's bits and the
// group/other read and execute bits; setuid, setgid, sticky and group/other
// write are dropped. Modification times are not restored (files carry the
// time of unpacking). Throws Error, leaving whatever was written for the
// caller to remove.
void unpackTarXz(const std::filesystem::path& archive, const std::filesystem::path& into, const Limits& limits = {});

} // namespace ostrel::SafeArchive
