/*
 * Builds a version 4 UUID from 16 bytes drawn from std::random_device, sets the version and
 * variant bits, and prints the bytes as upper-case hex in 8-4-4-4-12 groups.
 */
#include "OstrelCore/Storage/RandomUUID.hpp"

#include <cstdio>
#include <random>

namespace ostrel {

std::string randomUUID()
{
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char b[16];
    for (auto& x : b)
        x = static_cast<unsigned char>(byte(device));
    // The third group therefore always starts with "4".
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    // Top bits 10, so the fourth group starts with 8, 9, A or B.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    // 36 characters plus the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace ostrel
