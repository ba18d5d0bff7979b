#include "OstrelService/Audio/AudioLoader.hpp"

#include "OstrelPlatform/Media/MediaError.hpp"
#include "OstrelPlatform/Media/MediaSignature.hpp"
#include "OstrelService/Audio/AudioLoadFailure.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/Patience.hpp"
#include "Support/Sanitizer.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;
using ostrel::test::TempDir;

namespace {

// FLAC's STREAMINFO states the stream's length in samples (36 bits at byte
// 18; 0 means not stated).
void setFlacLength(const std::filesystem::path& file, uint64_t samples)
{
    std::string bytes = test::readFile(file);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    uint64_t field = 0;
    for (int i = 0; i < 8; ++i)
        field = field << 8 | uint8_t(bytes[size_t(18 + i)]);
    field = (field & ~((uint64_t(1) << 36) - 1)) | samples;
    for (int i = 7; i >= 0; --i, field >>= 8)
        bytes[size_t(18 + i)] = char(field & 0xff);
    test::writeFile(file, bytes);
}

// Matroska states the length of the whole file only (Segment Info's Duration,
// a big-endian double of milliseconds), never of its stream.
void setMatroskaLength(const std::filesystem::path& file, double milliseconds)
{
    std::string bytes = test::readFile(file);
    const auto at = bytes.find(std::string("\x44\x89\x88", 3));
    ASSERT_NE(at, std::string::npos);
    uint64_t raw = 0;
    std::memcpy(&raw, &milliseconds, sizeof raw);
    for (int i = 7; i >= 0; --i, raw >>= 8)
        bytes[at + 3 + size_t(i)] = char(raw & 0xff);
    test::writeFile(file, bytes);
}

// Resident memory in bytes ("VmRSS", "VmHWM") from /proc/self/status.
uint64_t statusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

float peak(const std::vector<float>& samples)
{
    float p = 0;
    for (float v : samples)
        p = std::max(p, std::abs(v));
    return p;
}

} // namespace

TEST(AudioLoader, SixteenKilohertzWavComesBackSampleForSample)
{
    TempDir dir;
    const std::vector<int16_t> left{0, 1, -1, 32767, -32768, 16384, -12345};
    const std::vector<int16_t> right{5, 4, 3, 2, 1, 0, -1};
    test::writeWavS16(dir / "exact.wav", 16000, {left, right});

    const auto stereo = AudioLoader::loadStereoChannels16k(dir / "exact.wav");
    ASSERT_EQ(stereo.mic.size(), left.size());
    ASSERT_EQ(stereo.system.size(), right.size());
    for (size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(stereo.mic[i], float(left[i]) / 32768.0f) << i;
        EXPECT_EQ(stereo.system[i], float(right[i]) / 32768.0f) << i;
    }
    const auto mono = AudioLoader::loadMono16k(dir / "exact.wav");
    ASSERT_EQ(mono.size(), left.size());
    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(mono[i], (float(left[i]) / 32768.0f + float(right[i]) / 32768.0f) / 2.0f) << i;
}

TEST(AudioLoader, MonoFileGivesTwoEqualChannels)
{
    TempDir dir;
    test::writeWavFloat(dir / "mono.wav", 22050, {test::sine(22050, 22050)});
    const auto stereo = AudioLoader::loadStereoChannels16k(dir / "mono.wav");
    EXPECT_EQ(stereo.mic.size(), 16000u);
    EXPECT_EQ(stereo.mic, stereo.system);
}

TEST(AudioLoader, LengthsAfterConversion)
{
    TempDir dir;
    struct Case {
        int rate;
        size_t frames;
        size_t expected;
    } cases[] = {{48000, 48000, 16000}, {44100, 44100 * 2, 32000}, {8000, 8001, 16002}, {16000, 0, 0}};
    for (const auto& c : cases) {
        const auto file = dir / ("r" + std::to_string(c.rate) + ".wav");
        test::writeWavFloat(file, c.rate, {test::sine(c.frames, c.rate, 300.0)});
        EXPECT_EQ(AudioLoader::loadMono16k(file).size(), c.expected) << c.rate;
        const auto stereo = AudioLoader::loadStereoChannels16k(file);
        EXPECT_EQ(stereo.mic.size(), c.expected) << c.rate;
        EXPECT_EQ(stereo.system.size(), c.expected) << c.rate;
    }
}

TEST(AudioLoader, ConvertedToneKeepsItsLevel)
{
    TempDir dir;
    test::writeWavFloat(dir / "tone.wav", 48000, {test::sine(48000, 48000, 440.0, 0.5f)});
    const auto mono = AudioLoader::loadMono16k(dir / "tone.wav");
    EXPECT_NEAR(peak(mono), 0.5f, 0.02f);
}

TEST(AudioLoader, FourChannels)
{
    TempDir dir;
    const size_t n = 1600;
    test::writeWavFloat(dir / "four.wav", 16000,
                        {std::vector<float>(n, 0.1f), std::vector<float>(n, 0.2f), std::vector<float>(n, 0.3f),
                         std::vector<float>(n, 0.4f)});
    const auto stereo = AudioLoader::loadStereoChannels16k(dir / "four.wav");
    EXPECT_EQ(stereo.mic, std::vector<float>(n, 0.1f));
    EXPECT_EQ(stereo.system, std::vector<float>(n, 0.2f));
    const auto mono = AudioLoader::loadMono16k(dir / "four.wav");
    ASSERT_EQ(mono.size(), n);
    for (float v : mono)
        EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST(AudioLoader, TenMinutesOfStereoAacInM4A)
{
    TempDir dir;
    const auto file = dir / "call.m4a";
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-f", "lavfi", "-i",
                  "anullsrc=channel_layout=mono:sample_rate=48000", "-filter_complex",
                  "[0:a][1:a]amerge=inputs=2[a]", "-map", "[a]", "-t", "600", "-c:a", "aac", file.string()});
    const auto stereo = AudioLoader::loadStereoChannels16k(file);
    EXPECT_EQ(stereo.mic.size(), 9'600'000u);
    EXPECT_EQ(stereo.system.size(), 9'600'000u);
    EXPECT_GT(peak(stereo.mic), 0.05f);
    EXPECT_LT(peak(stereo.system), 0.001f);
}

TEST(AudioLoader, VideoFileDecodesItsSound)
{
    TempDir dir;
    const auto file = dir / "clip.mp4";
    test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=300:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                  file.string()});
    const auto mono = AudioLoader::loadMono16k(file);
    EXPECT_NEAR(double(mono.size()), 32000.0, 1600.0);
    EXPECT_GT(peak(mono), 0.05f);
}

TEST(AudioLoader, ZeroLengthFileGivesEmptyArrays)
{
    TempDir dir;
    test::writeWavS16(dir / "empty.wav", 16000, {std::vector<int16_t>{}, std::vector<int16_t>{}});
    const auto stereo = AudioLoader::loadStereoChannels16k(dir / "empty.wav");
    EXPECT_TRUE(stereo.mic.empty());
    EXPECT_TRUE(stereo.system.empty());
    EXPECT_TRUE(AudioLoader::loadMono16k(dir / "empty.wav").empty());
}

TEST(AudioLoader, UnreadableFilesFail)
{
    TempDir dir;
    test::writeFile(dir / "corrupt.m4a", std::string(4096, '\x5a'));
    test::writeFile(dir / "zero-bytes.wav", "");
    test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4",
                  (dir / "silent-video.mp4").string()});
    std::filesystem::create_directories(dir / "folder.wav");
    for (const char* name : {"missing.wav", "corrupt.m4a", "zero-bytes.wav", "silent-video.mp4", "folder.wav"}) {
        EXPECT_THROW(AudioLoader::loadMono16k(dir / name), MediaError) << name;
        EXPECT_THROW(AudioLoader::loadStereoChannels16k(dir / name), MediaError) << name;
    }
}

// Each way a file can fail to load, made for real: the loader says why, and
// the job reports it under its own code. Only decoding and format failures
// are "audio.unreadable" (with the reason's word before the loader's text);
// a missing file, a read the system refuses and memory are not.
TEST(AudioLoader, EachUnreadableFileFailsWithItsCauseAndCode)
{
    TempDir dir;
    test::writeFile(dir / "notes.wav", "this is a text file, not audio\n");
    test::writeFile(dir / "empty.mp3", "");
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "1", "-ar", "16000", "-c:a", "aac",
                  (dir / "whole.m4a").string()});
    test::writeFile(dir / "cut.m4a", test::readFile(dir / "whole.m4a").substr(0, 3000));
    // A WAV whose format tag names no codec this build decodes.
    test::writeWavS16(dir / "plain.wav", 16000, {std::vector<int16_t>(1600, 100)});
    std::string odd = test::readFile(dir / "plain.wav");
    ASSERT_EQ(odd.substr(12, 4), "fmt ");
    odd[20] = '\x22';
    odd[21] = '\x22';
    test::writeFile(dir / "odd-codec.wav", odd);
    test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4",
                  (dir / "silent-video.mp4").string()});
    std::filesystem::create_directories(dir / "folder.wav");
    test::writeWavS16(dir / "two-seconds.wav", 16000, {std::vector<int16_t>(32000, 0)});
    // An MP3 cut after 200 bytes, with its ID3 tag and without: the name and
    // the first bytes say MP3, and no whole frame is left to probe.
    for (const char* tag : {"4", "0"}) {
        const std::string whole = std::string("whole-id3v2-") + tag + ".mp3";
        test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "1", "-c:a", "libmp3lame",
                      "-id3v2_version", tag, "-write_xing", "0", (dir / whole).string()});
        test::writeFile(dir / (std::string("cut-id3v2-") + tag + ".mp3"), test::readFile(dir / whole).substr(0, 200));
    }
    // Text named as MP3, and an MP3's first bytes named as WAV: name and bytes disagree.
    test::writeFile(dir / "notes.mp3", "this is a text file, not audio\n");
    test::writeFile(dir / "cut-mp3.wav", test::readFile(dir / "cut-id3v2-4.mp3"));
    // A WAV cut inside its only frame: audio data, none of it whole.
    test::writeWavS16(dir / "one-frame.wav", 16000, {{100}, {-100}});
    test::writeFile(dir / "part-frame.wav", test::readFile(dir / "one-frame.wav").substr(0, 45));

    using Cause = MediaError::Cause;
    struct Row {
        const char* name;
        Cause cause;
        std::string reply; // the start of the job's reply and meta.json record
    };
    const Row rows[] = {
        {"notes.wav", Cause::notMedia, "audio.unreadable: not_audio: notes.wav: Invalid data found"},
        {"empty.mp3", Cause::empty, "audio.unreadable: empty: empty.mp3: the file is empty"},
        {"cut.m4a", Cause::damaged, "audio.unreadable: damaged: cut.m4a: "},
        {"cut-id3v2-4.mp3", Cause::damaged, "audio.unreadable: damaged: cut-id3v2-4.mp3: "},
        {"cut-id3v2-0.mp3", Cause::damaged, "audio.unreadable: damaged: cut-id3v2-0.mp3: "},
        {"notes.mp3", Cause::notMedia, "audio.unreadable: not_audio: notes.mp3: "},
        {"cut-mp3.wav", Cause::notMedia, "audio.unreadable: not_audio: cut-mp3.wav: "},
        {"part-frame.wav", Cause::damaged, "audio.unreadable: damaged: part-frame.wav: decoding: Invalid data found"},
        {"odd-codec.wav", Cause::unsupported, "audio.unreadable: unsupported: odd-codec.wav: "},
        {"silent-video.mp4", Cause::noAudio, "audio.unreadable: no_audio_track: silent-video.mp4: no audio stream"},
        {"missing.wav", Cause::missing, "source.missing"},
        {"folder.wav", Cause::readFailed, "source.unreadable: folder.wav: not a regular file"},
        {"two-seconds.wav", Cause::outOfMemory, "transcription.oom"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            AudioLoader::loadMono16kWithin(dir / row.name, 16000);
            ADD_FAILURE() << "loaded";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.cause(), row.cause) << e.what();
            const std::string reply = AudioLoadFailure::error(e).replyText();
            EXPECT_EQ(reply.rfind(row.reply, 0), 0u) << reply;
        }
    }
    // The system refusing the read: only a user without the power to read anything.
    if (::geteuid() != 0) {
        test::writeWavS16(dir / "locked.wav", 16000, {std::vector<int16_t>(1600, 100)});
        std::filesystem::permissions(dir / "locked.wav", std::filesystem::perms::none);
        try {
            AudioLoader::loadMono16k(dir / "locked.wav");
            ADD_FAILURE() << "a locked file loaded";
        } catch (const MediaError& e) {
            EXPECT_EQ(AudioLoadFailure::error(e).replyText(), "source.unreadable: locked.wav: Permission denied");
        }
    }
}

// The name and the first bytes agree only for the kind the extension names.
TEST(MediaSignature, NameAndBytesAgreeOnlyForTheKindTheNameSays)
{
    struct Row {
        const char* extension;
        std::string head;
        bool agree;
    };
    const Row rows[] = {
        {"mp3", "ID3\x04\x00\x00\x00\x00\x00\x23", true},
        {".MP3", std::string("\xFF\xFB\x90\x64", 4), true},
        {"mp3", std::string("\xFF\x1B", 2), false},
        {"mp3", "this is text", false},
        {"wav", std::string("RIFF\x24\x00\x00\x00" "WAVEfmt ", 16), true},
        {"wav", std::string("RIFF\x24\x00\x00\x00" "AVI LIST", 16), false},
        {"avi", std::string("RIFF\x24\x00\x00\x00" "AVI LIST", 16), true},
        {"wav", "ID3\x04", false},
        {"m4a", std::string("\x00\x00\x00\x20" "ftypM4A ", 12), true},
        {"m4a", std::string("\x00\x00\x00\x20" "ftyp", 7), false}, // cut inside the signature
        {"ogg", "OggS", true},
        {"flac", "fLaC", true},
        {"webm", "\x1A\x45\xDF\xA3", true},
        {"txt", "ID3\x04", false},
        {"", "ID3\x04", false},
        {"mp3", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.extension) + " " + row.head);
        const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(row.head.data()), row.head.size());
        EXPECT_EQ(MediaSignature::nameAndBytesAgree(row.extension, head), row.agree);
    }
}

TEST(AudioLoader, PathsAreLocalFilesOnly)
{
    TempDir dir;
    test::writeWavS16(dir / "part.wav", 16000, {std::vector<int16_t>(1600, 1000)});
    // Playlists and concatenation lists would make FFmpeg open other files
    // (or the network) on the path's behalf.
    test::writeFile(dir / "list.m3u8", "#EXTM3U\n#EXTINF:0.1,\nfile://" + (dir / "part.wav").string() + "\n");
    test::writeFile(dir / "list.ffconcat", "ffconcat version 1.0\nfile '" + (dir / "part.wav").string() + "'\n");
    test::writeFile(dir / "stream.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                        "m=audio 5004 RTP/AVP 0\n");
    for (const char* name : {"list.m3u8", "list.ffconcat", "stream.sdp"})
        EXPECT_THROW(AudioLoader::loadMono16k(dir / name), MediaError) << name;
    // Protocol-looking names are plain file names.
    EXPECT_THROW(AudioLoader::loadMono16k("concat:" + (dir / "part.wav").string() + "|" + (dir / "part.wav").string()),
                 MediaError);
    std::filesystem::copy_file(dir / "part.wav", dir / "concat:part.wav");
    EXPECT_EQ(AudioLoader::loadMono16k(dir / "concat:part.wav").size(), 1600u);
    // An image sequence pattern is not expanded.
    EXPECT_THROW(AudioLoader::loadMono16k(dir / "img%03d.png"), MediaError);
}

namespace {

// Audio that decodes to more than a job may hold fails with a clear error:
// refused from the container's stated length, or while decoding when the
// container states none (ADTS), never after the whole of it is in memory.
TEST(AudioLoader, DecodedLengthIsBounded)
{
    TempDir dir;
    test::writeWavS16(dir / "two-seconds.wav", 16000, {std::vector<int16_t>(32000, 0), std::vector<int16_t>(32000, 0)});
    test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "3", "-c:a", "flac",
                  (dir / "silence.flac").string()});
    test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=stereo", "-t", "3", "-c:a", "aac", "-f", "adts",
                  (dir / "no-length.aac").string()});
    for (const char* name : {"two-seconds.wav", "silence.flac", "no-length.aac"}) {
        try {
            AudioLoader::loadMono16kWithin(dir / name, 16000);
            ADD_FAILURE() << name << " passed the bound";
        } catch (const MediaError& e) {
            EXPECT_NE(std::string(e.what()).find("longer than 1 seconds"), std::string::npos) << e.what();
        }
        EXPECT_THROW(AudioLoader::loadStereoChannels16kWithin(dir / name, 16000), MediaError) << name;
        EXPECT_GE(AudioLoader::loadMono16kWithin(dir / name, 16000 * 4).size(), 16000u * 2) << name;
    }
    // The standard bound: two channels of 16 kHz float within the memory gate's headroom.
    EXPECT_EQ(AudioLoader::defaultMaxSamplesPerChannel(), 2'500'000'000ULL / 8);
}

// A container that states a length past the bound is refused before anything
// is decoded. These files hold 3 s of sound but state six hours, so only the
// stated length can refuse them; Matroska states it for the whole file only.
TEST(AudioLoader, AStatedLengthPastTheBoundIsRefusedBeforeDecoding)
{
    TempDir dir;
    const double sixHours = 6 * 3600.0;
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=3", "-ac", "2", "-c:a", "flac",
                  (dir / "stated.mka").string()});
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000:duration=3", "-ac", "2", "-c:a", "flac",
                  (dir / "stated.flac").string()});
    for (const char* name : {"stated.mka", "stated.flac"})
        ASSERT_EQ(AudioLoader::loadStereoChannels16k(dir / name).mic.size(), 48000u) << name;
    setMatroskaLength(dir / "stated.mka", sixHours * 1000);
    setFlacLength(dir / "stated.flac", uint64_t(sixHours * 16000));
    for (const char* name : {"stated.mka", "stated.flac"}) {
        for (const bool mono : {false, true}) {
            try {
                if (mono)
                    AudioLoader::loadMono16k(dir / name);
                else
                    AudioLoader::loadStereoChannels16k(dir / name);
                ADD_FAILURE() << name << " was decoded";
            } catch (const MediaError& e) {
                EXPECT_EQ(std::string(e.what()), std::string(name) + ": the audio is longer than 19531 seconds, "
                                                 "more than the memory for one job holds");
            }
        }
    }
}

// Where the container states no length, or less than the file holds, the
// audio is counted as it is decoded and refused at the bound, and what is held
// on the way never passes it: two channels of the bound, not the half again
// that a doubling buffer holds while it moves (the bound here sits just past
// a doubling step, 2^24).
TEST(AudioLoaderDeathTest, MemoryStaysWithinTheBoundWhenNoLengthIsStated)
{
#if OSTREL_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory and allocator hide the resident figures";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const auto unstated = dir / "forty-minutes.flac";
    test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=stereo", "-t", "2400", "-c:a", "flac", "-frame_size", "4096",
                  unstated.string()});
    const auto understated = dir / "says-one-second.flac";
    std::filesystem::copy_file(unstated, understated);
    setFlacLength(unstated, 0);
    setFlacLength(understated, 16000);
    constexpr uint64_t bound = 17'000'000; // samples a channel, 68 MB
    EXPECT_EXIT(
        {
            bool whole = true;
            for (const auto& file : {unstated, understated}) {
                // Forget the peaks before, so that the peak below is this load's.
                std::ofstream("/proc/self/clear_refs") << "5";
                const uint64_t before = std::min(statusBytes("VmRSS"), statusBytes("VmHWM"));
                bool refused = false;
                try {
                    AudioLoader::loadStereoChannels16kWithin(file, bound);
                } catch (const MediaError&) {
                    refused = true;
                }
                const uint64_t grew = statusBytes("VmHWM") - before;
                // The samples held plus what the decoder and the test need.
                const uint64_t allowed = 2 * bound * sizeof(float) + 24'000'000;
                std::fprintf(stderr, "%s: refused=%d grew=%llu allowed=%llu\n", file.filename().c_str(), int(refused),
                             (unsigned long long)grew, (unsigned long long)allowed);
                whole = whole && refused && grew <= allowed;
            }
            std::_Exit(whole ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "refused=1");
}

// Long audio is held in pieces and joined once: the result is of the exact
// length and runs on unbroken where the pieces meet.
TEST(AudioLoader, AudioLongerThanOnePieceComesBackWhole)
{
    TempDir dir;
    const auto file = dir / "long.flac";
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=32000:duration=1100", "-ac", "2", "-c:a", "flac",
                  file.string()});
    setFlacLength(file, 0); // counted as it is decoded, as far as the end
    const auto stereo = AudioLoader::loadStereoChannels16k(file);
    ASSERT_EQ(stereo.mic.size(), 1100u * 16000);
    ASSERT_EQ(stereo.system.size(), stereo.mic.size());
    // 500 Hz at 16 kHz repeats every 32 samples.
    const size_t seam = size_t(16) << 20;
    for (const size_t at : {size_t(1000), seam - 3, seam, seam + 3, stereo.mic.size() - 1000}) {
        EXPECT_NEAR(stereo.mic[at], stereo.mic[at - 32], 1e-3) << at;
        EXPECT_NEAR(stereo.system[at], stereo.mic[at], 1e-6) << at;
    }
    EXPECT_GT(peak(stereo.mic), 0.05f);
}

// A path swapped between a file and a FIFO while it is opened: the open never
// blocks on the FIFO (it would hold the job thread, and every later job, for ever).
TEST(AudioLoaderDeathTest, AFifoSwappedInNeverBlocks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    test::writeWavS16(dir / "real.wav", 16000, {std::vector<int16_t>(1600, 1000)});
    EXPECT_EXIT(
        {
            alarm(unsigned(test::patience().count())); // a blocked open ends the child with SIGALRM
            const auto path = dir / "source.wav";
            ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
            std::atomic<bool> done{false};
            std::thread swapper([&] {
                for (int i = 0; !done; ++i) {
                    std::error_code ec;
                    std::filesystem::remove(dir / "swap", ec);
                    if (i % 2)
                        std::filesystem::create_symlink(dir / "fifo", dir / "swap");
                    else
                        std::filesystem::create_hard_link(dir / "real.wav", dir / "swap");
                    std::filesystem::rename(dir / "swap", path, ec);
                }
            });
            for (int i = 0; i < 3000; ++i) {
                try {
                    AudioLoader::loadMono16k(path);
                } catch (const MediaError&) {
                    // the FIFO (or no file, mid-swap) is refused at once
                }
            }
            done = true;
            swapper.join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
