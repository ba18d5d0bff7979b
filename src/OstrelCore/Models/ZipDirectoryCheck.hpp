// Checks that a zip archive (a TorchScript module file is one) is whole: its
// end record sits at the end of the file and its central directory lists
// entries whose local headers and data all lie before the directory. The
// model downloader uses it for a file whose transfer gave no length.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ostrel::ZipDirectoryCheck {

// The number of entries, or std::runtime_error naming what is wrong: no end
// record at the end (a cut file), a zip64 record that does not lead back to
// it, a directory that does not end where the end record begins, an entry
// that runs past the directory or names a local header that is not there.
std::uint64_t validate(const std::filesystem::path& file);

} // namespace ostrel::ZipDirectoryCheck
