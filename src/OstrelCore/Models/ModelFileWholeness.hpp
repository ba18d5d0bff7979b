// Whether a downloaded model file shows by its own structure that it is
// whole, for a transfer that could not say (no listed size, no length, no
// chunked end): a whisper.cpp model (header, filters, vocabulary, every
// tensor with its data), a zip archive such as a TorchScript module (its
// central directory), a JSON document (an object or array that closes).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::ModelFileWholeness {

// Nothing when the file's structure ends where the file does; else why it
// cannot be taken as whole. A file of any other kind has no structure that
// could tell, so it is never taken as whole here.
std::optional<std::string> problem(const std::filesystem::path& file);

} // namespace ostrel::ModelFileWholeness
