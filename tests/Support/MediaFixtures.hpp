// Audio fixtures made at test time: WAV files written sample for sample, and
// anything else through the ffmpeg program (run without a shell).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::test {

// Runs a program with ARGV (argv[0] looked up in PATH); returns its exit status.
int runProgram(const std::vector<std::string>& argv);

// "ffmpeg -y -loglevel error ARGS..."; throws std::runtime_error on failure.
void ffmpeg(const std::vector<std::string>& args);

// 16-bit PCM WAV, one vector per channel (all of one length).
void writeWavS16(const std::filesystem::path& path, int rate, const std::vector<std::vector<int16_t>>& channels);
// 32-bit float WAV.
void writeWavFloat(const std::filesystem::path& path, int rate, const std::vector<std::vector<float>>& channels);

// Raw little-endian 32-bit floats, as `ostrelctl capture encode-track` reads them.
void writeRawFloat(const std::filesystem::path& path, const std::vector<float>& samples);

// A sine tone of FRAMES samples at RATE.
std::vector<float> sine(size_t frames, int rate, double hz = 440.0, float amplitude = 0.5f);

} // namespace ostrel::test
