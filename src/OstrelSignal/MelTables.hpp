// The front end's two fixed tables, carried as base64 text of little-endian
// float32 values (generated once by scripts/ml/make_mel_tables.py), and the
// decoder that turns them back into floats when a front end is created.
#pragma once

#include <string_view>
#include <vector>

namespace ostrel::MelTables {

// 320 values: periodic Hann window, bfloat16-rounded.
extern const std::string_view windowBase64;
// 161 x 64 values, bin-major (band j at bin k is at k * 64 + j), bfloat16-rounded.
extern const std::string_view filterbankBase64;

// Standard alphabet with padding; throws std::runtime_error on any malformed
// text or a byte count that is not a whole number of floats.
std::vector<float> decodeFloats(std::string_view base64);

} // namespace ostrel::MelTables
