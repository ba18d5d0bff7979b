// A shared library's file checked from its headers before the dynamic loader
// maps it: glibc maps a segment that lies past the file's end without a word,
// and the first touch of it raises SIGBUS, so a file cut short must be
// refused here. Used by the service's loader of its engines' module and of
// the libraries it maps beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::ModuleFile {

// Why a file cannot be mapped as a library, in words for the log
// ("is cut short: ...", "is a folder", ...), to follow the file's name.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fills `out` with the bytes at `offset`; false when the file ends first.
using Reader = std::function<bool(std::uint64_t offset, std::span<std::byte> out)>;

// What the dynamic loader reads of a library beside its segments.
struct Library {
    // Its GNU build-id in lower-case hex, "" when it carries none.
    std::string buildId;
    // The libraries it names (DT_NEEDED), in order.
    std::vector<std::string> needed;
    // The folders it names for them: DT_RUNPATH's entries, else DT_RPATH's.
    std::vector<std::string> runPath;
};

// Checks a file of `size` bytes: a shared library of this machine's kind
// whose every segment lies within the file, with the names of its dynamic
// section inside them. Throws Refused.
Library inspect(const Reader& read, std::uint64_t size);
// The same over an open file (read with pread, never mapped), which must be
// a regular file.
Library inspect(int fd);

// inspect()'s build-id alone.
std::string check(const Reader& read, std::uint64_t size);
std::string check(int fd);

} // namespace ostrel::ModuleFile
