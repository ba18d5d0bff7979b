/*
 * Base64-decodes a table and reads each group of 4 bytes as a little-endian float32 bit pattern.
 */
#include "OstrelSignal/MelTables.hpp"

#include "OstrelCore/Text/Base64.hpp"

#include <bit>
#include <cstdint>
#include <stdexcept>

namespace ostrel::MelTables {

std::vector<float> decodeFloats(std::string_view text)
{
    const auto bytes = Base64::decode(text);
    // Invalid text and a partial trailing float both throw, so no shorter table is ever returned.
    if (!bytes)
        throw std::runtime_error("front-end table: invalid base64 text");
    if (bytes->size() % 4 != 0)
        throw std::runtime_error("front-end table: byte count is not a whole number of floats");
    std::vector<float> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint8_t* b = bytes->data() + 4 * i;
        // Bytes are combined least significant first, so the result is the same on any host byte
        // order.
        const std::uint32_t bits =
            std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

} // namespace ostrel::MelTables
