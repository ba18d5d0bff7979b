// The media reader over files cut short inside their last sample frame, as a
// recorder that stopped mid-write, a full disk or a copy cut short leave them.
#include "OstrelPlatform/Media/AudioFileReader.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrel;
using ostrel::test::TempDir;

namespace {

// Every sample of every channel differs from its neighbours, so a frame lost,
// doubled or shifted shows.
std::vector<std::vector<int16_t>> distinctSamples(size_t frames, int channels)
{
    std::vector<std::vector<int16_t>> out(static_cast<size_t>(channels), std::vector<int16_t>(frames));
    for (size_t c = 0; c < out.size(); ++c)
        for (size_t i = 0; i < frames; ++i)
            out[c][i] = int16_t(int((i * 37 + c * 1001) % 65536) - 32768);
    return out;
}

// All channels of a file, read to the end.
std::vector<std::vector<float>> readAll(const std::filesystem::path& file)
{
    AudioFileReader reader(file);
    std::vector<std::vector<float>> channels(size_t(reader.channels()));
    const int64_t total = reader.read([&](std::span<const float* const> planes, size_t frames) {
        for (size_t c = 0; c < channels.size(); ++c)
            channels[c].insert(channels[c].end(), planes[c], planes[c] + frames);
    });
    for (const auto& channel : channels)
        EXPECT_EQ(int64_t(channel.size()), total);
    return channels;
}

} // namespace

// Cut after every byte of the last frame: all whole frames come back, sample
// for sample; cut at the frame's start, the same. Sample data ends each of
// these files, so cutting N bytes off the end cuts into the audio.
TEST(AudioFileReader, AFileCutInsideItsLastFrameGivesItsWholeFrames)
{
    TempDir dir;
    struct Format {
        const char* name;
        int channels;
        int bytesPerSample;
        std::vector<std::string> ffmpeg; // how to make it from a 16-bit WAV; none: that WAV
    };
    const Format formats[] = {
        {"mono16.wav", 1, 2, {}},
        {"stereo16.wav", 2, 2, {}},
        {"mono24.wav", 1, 3, {"-c:a", "pcm_s24le"}},
        {"mono16.aiff", 1, 2, {"-c:a", "pcm_s16be"}},
        {"mono16.au", 1, 2, {"-c:a", "pcm_s16be"}},
        {"stereo24.au", 2, 3, {"-c:a", "pcm_s24be"}},
    };
    // Longer than one read of the demuxers, so the cut packet follows whole
    // ones; even, so no chunk ends in a pad byte after the samples.
    const size_t frames = 3000;
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        const auto samples = distinctSamples(frames, format.channels);
        const auto whole = dir / format.name;
        if (format.ffmpeg.empty()) {
            test::writeWavS16(whole, 16000, samples);
        } else {
            const auto source = dir / ("source-" + std::string(format.name) + ".wav");
            test::writeWavS16(source, 16000, samples);
            std::vector<std::string> args{"-i", source.string(), "-map_metadata", "-1", "-fflags", "+bitexact"};
            args.insert(args.end(), format.ffmpeg.begin(), format.ffmpeg.end());
            args.push_back(whole.string());
            test::ffmpeg(args);
        }
        const std::string bytes = test::readFile(whole);
        const size_t frameBytes = size_t(format.channels * format.bytesPerSample);
        for (size_t cut = 0; cut <= frameBytes; ++cut) {
            SCOPED_TRACE("cut " + std::to_string(cut) + " bytes off the end");
            const auto file = dir / ("cut-" + std::to_string(cut) + "-" + format.name);
            test::writeFile(file, bytes.substr(0, bytes.size() - cut));
            const size_t expected = cut == 0 ? frames : frames - 1;
            std::vector<std::vector<float>> channels;
            try {
                channels = readAll(file);
            } catch (const MediaError& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            ASSERT_EQ(channels.size(), size_t(format.channels));
            for (size_t c = 0; c < channels.size(); ++c) {
                ASSERT_EQ(channels[c].size(), expected) << "channel " << c;
                for (size_t i = 0; i < expected; ++i)
                    ASSERT_EQ(channels[c][i], float(samples[c][i]) / 32768.0f) << "channel " << c << " frame " << i;
            }
        }
    }
}

// Audio data of which no frame is whole has nothing to give: the file is
// damaged, not empty. A file that states no audio at all is only empty.
TEST(AudioFileReader, AFileWithoutOneWholeFrameIsDamaged)
{
    TempDir dir;
    test::writeWavS16(dir / "one-frame.wav", 16000, {{1000}, {-1000}});
    const std::string bytes = test::readFile(dir / "one-frame.wav");
    for (size_t cut = 1; cut < 4; ++cut) {
        SCOPED_TRACE(cut);
        test::writeFile(dir / "part-frame.wav", bytes.substr(0, bytes.size() - cut));
        try {
            readAll(dir / "part-frame.wav");
            ADD_FAILURE() << "read";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.cause(), MediaError::Cause::damaged) << e.what();
            EXPECT_EQ(std::string(e.what()), "part-frame.wav: decoding: Invalid data found when processing input");
        }
    }
    test::writeWavS16(dir / "no-frames.wav", 16000, {std::vector<int16_t>{}, std::vector<int16_t>{}});
    EXPECT_EQ(readAll(dir / "no-frames.wav"), std::vector<std::vector<float>>(2));
}
