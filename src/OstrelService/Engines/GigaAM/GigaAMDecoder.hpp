// Greedy decoding of one window's encoder output into timed token ids: up to
// 10 symbols per 40 ms encoder frame, the blank (1024) ending a frame.
#pragma once

#include "OstrelService/Engines/GigaAM/TransducerSteps.hpp"

#include <span>
#include <stop_token>
#include <vector>

namespace ostrel::GigaAMDecoder {

inline constexpr double frameSeconds = 0.04;
inline constexpr int maxSymbolsPerFrame = 10;
inline constexpr int cancelCheckInterval = 50;

struct Emission {
    int tokenId = 0;
    double time = 0; // seconds in the whole recording
    bool operator==(const Emission&) const = default;
};

// encoded: encLen x 768 values, frame-major. Checks stop at frames 0, 50, 100 ...
// and throws the engine's cancellation error. A negative encLen or too few
// values is a caller bug (std::invalid_argument); model errors pass through.
std::vector<Emission> decode(TransducerSteps& models, std::span<const float> encoded, int encLen,
    double offsetSeconds, std::stop_token stop = {});

} // namespace ostrel::GigaAMDecoder
