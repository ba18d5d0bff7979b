// Reads audio and video files as 16 kHz mono float arrays for the engines:
// a recorded session's two channels (left microphone, right system audio) or
// an imported file mixed down to one. Decodes and converts as a stream.
#pragma once

#include <filesystem>
#include <vector>

namespace ostrel {

struct StereoChannels {
    std::vector<float> mic;
    std::vector<float> system;
};

namespace AudioLoader {

inline constexpr int sampleRate = 16000;

// Channel 0 is the microphone, channel 1 the system audio (channel 0 again
// for a mono file); further channels are ignored. Throws MediaError.
StereoChannels loadStereoChannels16k(const std::filesystem::path& file);

// The mean of all channels, taken before conversion. Throws MediaError.
std::vector<float> loadMono16k(const std::filesystem::path& file);

} // namespace AudioLoader
} // namespace ostrel
