/*
 * Builds audio fixtures: a WAV is put together in memory as a RIFF header followed by interleaved
 * samples, raw floats are written straight from a vector, and other media go through ffmpeg, which
 * runProgram spawns by PATH lookup and waits for.
 */
#include "Support/MediaFixtures.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::test {
namespace {

// Appends the value's bytes in host order, so the WAV fields are little-endian only on a
// little-endian host.
template <typename T>
void put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

template <typename Sample>
void writeWav(const std::filesystem::path& path, int rate, const std::vector<std::vector<Sample>>& channels,
              uint16_t format)
{
    const uint16_t count = uint16_t(channels.size());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    // Example: 2 channels of 1000 int16 samples give dataBytes 4000 and a RIFF size of 4036; the
    // 36 counts "WAVE", the 24-byte fmt chunk and the 8-byte data header.
    const uint32_t dataBytes = uint32_t(frames * count * sizeof(Sample));
    std::string out = "RIFF";
    put<uint32_t>(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put<uint32_t>(out, 16);
    put<uint16_t>(out, format);
    put<uint16_t>(out, count);
    put<uint32_t>(out, uint32_t(rate));
    // Byte rate, then block align: at 48000 Hz stereo int16 they are 192000 and 4.
    put<uint32_t>(out, uint32_t(rate) * count * sizeof(Sample));
    put<uint16_t>(out, uint16_t(count * sizeof(Sample)));
    put<uint16_t>(out, uint16_t(sizeof(Sample) * 8));
    out += "data";
    put<uint32_t>(out, dataBytes);
    // Frame i holds sample i of every channel in turn; each channel needs at least as many samples
    // as the first one.
    for (size_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
            put<Sample>(out, channel[i]);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << out;
}

} // namespace

int runProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin reads /dev/null, so it cannot wait on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // 127 reports a spawn failure, as a shell reports a missing command.
    if (rc != 0)
        return 127;
    int status = 0;
    // waitpid is retried until it reaps the child; a child that did not exit normally yields 128.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void ffmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (runProgram(argv) != 0)
        throw std::runtime_error("ffmpeg failed: " + args.back());
}

void writeWavS16(const std::filesystem::path& path, int rate, const std::vector<std::vector<int16_t>>& channels)
{
    writeWav(path, rate, channels, 1);
}

void writeWavFloat(const std::filesystem::path& path, int rate, const std::vector<std::vector<float>>& channels)
{
    writeWav(path, rate, channels, 3);
}

void writeRawFloat(const std::filesystem::path& path, const std::vector<float>& samples)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
}

std::vector<float> sine(size_t frames, int rate, double hz, float amplitude)
{
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = amplitude * float(std::sin(2 * M_PI * hz * double(i) / rate));
    return out;
}

} // namespace ostrel::test
