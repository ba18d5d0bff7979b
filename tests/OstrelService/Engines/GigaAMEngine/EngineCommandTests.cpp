// The engine commands of ostrelctl as a reviewer runs them.
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace ostrel {
namespace {

// Runs a shell command through popen and gathers its whole standard output in 512-byte reads. A
// nonzero exit status records a test failure without stopping the test. If popen itself fails, it
// returns an empty string and checks no status.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// 16-bit mono PCM at 16 kHz: tones of (hz, seconds), 0 Hz for silence.
std::string toneWav(const std::vector<std::pair<double, double>>& tones)
{
    std::string pcm;
    for (const auto& [hz, seconds] : tones)
        for (long i = 0; i < std::lround(seconds * 16000); ++i) {
            // Sample i is 9830·sin(2π·hz·i/16000), so 0 Hz gives zeros. For example, 0.3 s yields
            // lround(4800) = 4800 samples.
            const auto v = std::int16_t(std::lround(9830 * std::sin(2 * std::numbers::pi * hz * double(i) / 16000)));
            // The low byte goes first and the high byte second, giving the little-endian order WAV
            // expects.
            pcm += char(v & 0xFF);
            pcm += char((v >> 8) & 0xFF);
        }
    const auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size is 36 plus the data bytes, which is the whole file minus the first 8. The
    // header declares a 16-byte fmt chunk, PCM format 1, one channel, 16000 Hz, a byte rate of
    // 32000 (16000 × 2), block align 2 and 16 bits.
    return "RIFF" + u32(std::uint32_t(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000)
        + u32(32000) + u16(2) + u16(16) + "data" + u32(std::uint32_t(pcm.size())) + pcm;
}

TEST(EngineCommands, GigaAMTranscribePrintsTimedSegments)
{
    test::TempEnvironment env;
    test::TempDir dir;
    const std::string models = (dir / "models").string();
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_test_models.py' gigaam '"
                              + models + "/speech-ru-pack'")
                              .c_str()),
        0);
    // 500 Hz, 1000 Hz, a pause, 2000 Hz: the scripted models read "привет мир".
    test::writeFile(dir / "tones.wav", toneWav({{500, 0.3}, {1000, 0.3}, {0, 0.3}, {2000, 0.3}, {0, 0.5}}));
    // Standard error is dropped so that only the segment lines are compared.
    const auto out = run("'" + test::ostrelctlPath().string() + "' gigaam transcribe '" + (dir / "tones.wav").string()
        + "' --models '" + models + "' --threads 2 2>/dev/null");
    // The end of 0.96 is 23 × 0.04 + 0.04, the same value the engine tests expect.
    EXPECT_EQ(out, "0.00\t0.96\tпривет мир\n");
}

TEST(EngineCommands, DiarizePrintsOneSpanALine)
{
    test::TempEnvironment env;
    test::TempDir dir;
    const auto say = [&](const char* voice, const char* text, const char* name) {
        return "espeak-ng -v " + std::string(voice) + " -w '" + (dir / name).string() + "' '" + text + "'";
    };
    const std::string command = say("en+m3", "Hello, this is the first speaker talking about the weather today.", "a.wav")
        + " && " + say("en+f3", "And this is the second speaker, answering with a different voice.", "b.wav")
        + " && sox '" + (dir / "a.wav").string() + "' '" + (dir / "b.wav").string() + "' -r 16000 '"
        + (dir / "talk.wav").string() + "'";
    // espeak-ng and sox must be on PATH. The two voices are joined and resampled to 16 kHz.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto out = run("'" + test::ostrelctlPath().string() + "' diarize '" + (dir / "talk.wav").string() + "'");
    std::vector<std::string> speakers;
    double start = 0, end = 0;
    char id[16];
    // Each line must hold start, end and an id of at most 15 characters, which fits the 16-byte
    // buffer. The loop stops at the first line that does not yield all three fields.
    for (const char* line = out.c_str(); std::sscanf(line, "%lf\t%lf\t%15s", &start, &end, id) == 3;) {
        speakers.push_back(id);
        EXPECT_LT(start, end);
        line = std::strchr(line, '\n');
        if (!line)
            break;
        ++line;
    }
    EXPECT_EQ(speakers, (std::vector<std::string>{"S1", "S2"})) << out;
}

} // namespace
} // namespace ostrel
