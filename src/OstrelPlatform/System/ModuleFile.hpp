// A shared library's file checked from its headers before the dynamic loader
// maps it: glibc maps a segment that lies past the file's end without a word,
// and the first touch of it raises SIGBUS, so a file cut short must be
// refused here. Used by the service's loader of its engines' module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace ostrel::ModuleFile {

// Why a file cannot be mapped as a library, in words for the log
// ("is cut short: ...", "is a folder", ...), to follow the file's name.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fills `out` with the bytes at `offset`; false when the file ends first.
using Reader = std::function<bool(std::uint64_t offset, std::span<std::byte> out)>;

// Checks a file of `size` bytes: a shared library of this machine's kind
// whose every segment lies within the file. Answers its GNU build-id in
// lower-case hex, "" when it carries none. Throws Refused.
std::string check(const Reader& read, std::uint64_t size);

// The same over an open file (read with pread, never mapped), which must be
// a regular file.
std::string check(int fd);

} // namespace ostrel::ModuleFile
