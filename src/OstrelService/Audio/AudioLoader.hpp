// Reads audio and video files as 16 kHz mono float arrays for the engines:
// a recorded session's two channels (left microphone, right system audio) or
// an imported file mixed down to one. Decodes and converts as a stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ostrel {

struct StereoChannels {
    std::vector<float> mic;
    std::vector<float> system;
};

namespace AudioLoader {

inline constexpr int sampleRate = 16000;

// The most 16 kHz samples one channel may hold: two channels of float fill
// the memory gate's standard headroom (about 5.4 hours). A small file that
// decodes to more (hours of compressed silence) fails instead of taking the
// service's memory.
std::uint64_t defaultMaxSamplesPerChannel();

// Channel 0 is the microphone, channel 1 the system audio (channel 0 again
// for a mono file); further channels are ignored. Throws MediaError, also
// when the container's length or the decoded audio passes the bound.
StereoChannels loadStereoChannels16k(const std::filesystem::path& file);
StereoChannels loadStereoChannels16kWithin(const std::filesystem::path& file, std::uint64_t maxSamplesPerChannel);

// The mean of all channels, taken before conversion. Throws MediaError, as above.
std::vector<float> loadMono16k(const std::filesystem::path& file);
std::vector<float> loadMono16kWithin(const std::filesystem::path& file, std::uint64_t maxSamplesPerChannel);

} // namespace AudioLoader
} // namespace ostrel
