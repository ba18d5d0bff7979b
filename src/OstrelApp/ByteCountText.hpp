// Byte counts as the file managers write them: decimal units (1 KB = 1000
// bytes), no fraction for KB, one for MB, two from GB on, trailing zeros
// dropped ("345 KB", "12.3 MB", "1.52 GB"). For model pack sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::ByteCountText {

// language "ru": decimal comma and Russian units; anything else English.
std::string fileStyle(int64_t bytes, std::string_view language = "en");

} // namespace ostrel::ByteCountText
