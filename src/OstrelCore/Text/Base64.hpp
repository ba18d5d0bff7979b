// Standard base64 (RFC 4648 alphabet, "=" padding) for binary values in JSON
// files and for keys and signatures in the update feed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::Base64 {

std::string encode(std::span<const std::uint8_t> bytes);
// Nothing for a length that is not a multiple of 4, a character outside the
// alphabet, or padding anywhere but at the end.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace ostrel::Base64
