// Bounds on JSON that arrives from outside (assistant requests, configuration
// files written by other programs): serialising deeply nested values recurses,
// so such input is refused before it is parsed.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel::JSONLimits {

inline constexpr std::size_t maxNestingDepth = 128;

// True when no array or object in the text nests deeper than maxDepth.
// Brackets inside strings do not count; the text need not be valid JSON.
bool nestingWithin(std::string_view text, std::size_t maxDepth = maxNestingDepth);

} // namespace ostrel::JSONLimits
