// Reads a log of one JSON document a line (what the fake servers write).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

namespace ostrel::test {

// Every complete non-empty line parsed; nothing when the file does not exist.
std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& file);

} // namespace ostrel::test
