/*
 * Tests AudioMixdown::merge, which joins an optional microphone track and an optional system track
 * into one stereo file, microphone on the left and system on the right. It also tests
 * SessionFinalizer::finalize, which runs that merge into a session folder, writes meta.json there
 * and deletes the temporary tracks. Input tracks are produced through IsolatedAudioRecorder by
 * track(). Outputs are decoded with decodeStereo and measured with peak. Cases cover padding,
 * missing or unreadable sides, rate conversion, error kinds, minimum duration, name collisions and
 * the file hash.
 */
#include "OstrelCapture/AudioMixdown.hpp"
#include "OstrelCapture/IsolatedAudioRecorder.hpp"
#include "OstrelCapture/SessionFinalizer.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelPlatform/Media/AacFileWriter.hpp"
#include "OstrelPlatform/Media/AudioFileReader.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <sys/stat.h>

using namespace ostrel;
using ostrel::test::TempDir;
using MixdownError = AudioMixdown::MixdownError;

namespace {

// decodeStereo reads planes[1], so it only applies to files with at least two channels.
struct Stereo {
    int rate = 0;
    int channels = 0;
    std::vector<float> left, right;
};

Stereo decodeStereo(const std::filesystem::path& file)
{
    AudioFileReader reader(file);
    Stereo out{reader.sampleRate(), reader.channels(), {}, {}};
    reader.read([&](std::span<const float* const> planes, size_t frames) {
        out.left.insert(out.left.end(), planes[0], planes[0] + frames);
        out.right.insert(out.right.end(), planes[1], planes[1] + frames);
    });
    return out;
}

float peak(const std::vector<float>& x, size_t from, size_t to)
{
    float p = 0;
    // A `to` past the end is clipped to x.size(); an empty range gives 0.
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::abs(x[i]));
    return p;
}

// A track as the recorder leaves it: SECONDS of tone at RATE.
std::filesystem::path track(const std::filesystem::path& path, double seconds, int rate = 16000, double hz = 440)
{
    IsolatedAudioRecorder recorder;
    recorder.start(path, rate, 64000);
    // The frame count is round(seconds × rate). For example, 10.0 s at 16000 gives 160000, and 2.0
    // s at 48000 gives 96000.
    recorder.write(test::sine(size_t(std::llround(seconds * rate)), rate, hz));
    recorder.finish();
    return path;
}

std::string sha256sum(const std::filesystem::path& file)
{
    // The command wraps the path in single quotes. The first 64 characters of the tool's output
    // line are taken as the hex digest; if the pipe fails or prints nothing, the result is empty.
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[256] = {};
    if (pipe) {
        if (!std::fgets(line, sizeof line, pipe))
            line[0] = 0;
        ::pclose(pipe);
    }
    return std::string(line).substr(0, 64);
}

// Fixed metadata; tests compare stored fields against a fresh call to input().
SessionFinalizer::MetaInput input()
{
    SessionFinalizer::MetaInput in;
    in.id = "0D5A1B2C-0000-4000-8000-000000000001";
    in.createdAt = std::chrono::system_clock::from_time_t(1'780'000'000);
    in.language = "ru";
    in.appId = "us.zoom.xos";
    in.appName = "Zoom";
    in.bitrateKbps = 64;
    return in;
}

} // namespace

TEST(AudioMixdown, ShorterTrackIsPaddedWithSilence)
{
    TempDir dir;
    const auto mic = track(dir / "tmp" / "mic.m4a", 10.0);
    const auto sys = track(dir / "tmp" / "system.m4a", 8.0, 16000, 1000);
    // A 10 s microphone tone at 440 Hz and an 8 s system tone at 1000 Hz.
    AudioMixdown::merge(mic, sys, dir / "s" / "source.m4a");

    const auto stereo = decodeStereo(dir / "s" / "source.m4a");
    EXPECT_EQ(stereo.channels, 2);
    EXPECT_EQ(stereo.rate, 16000);
    // The output length follows the longer track: 10 s × 16000 = 160000. The right side carries
    // tone up to 128000 (8 s). The checks stop at 127000 and resume at 129000, leaving room around
    // the join.
    EXPECT_EQ(stereo.left.size(), 160'000u);
    EXPECT_GT(peak(stereo.left, 150'000, 160'000), 0.3f);
    EXPECT_GT(peak(stereo.right, 100'000, 127'000), 0.3f);
    EXPECT_LT(peak(stereo.right, 129'000, 160'000), 0.01f);
    EXPECT_EQ(ostrel::test::fileMode(dir / "s" / "source.m4a"), 0600u);
}

TEST(AudioMixdown, MissingTracksAreSilentSides)
{
    TempDir dir;
    const auto mic = track(dir / "mic.m4a", 2.0);
    const auto sys48k = track(dir / "system.m4a", 2.0, 48000);

    // With no system track, the right side is silent and the rate comes from the microphone.
    AudioMixdown::merge(mic, std::nullopt, dir / "a.m4a");
    const auto a = decodeStereo(dir / "a.m4a");
    EXPECT_EQ(a.rate, 16000);
    EXPECT_GT(peak(a.left, 0, a.left.size()), 0.3f);
    EXPECT_LT(peak(a.right, 0, a.right.size()), 1e-4f);

    // With no microphone, the rate follows the system track: 2 s at 48000 gives 96000 frames per
    // side.
    AudioMixdown::merge(std::nullopt, sys48k, dir / "b.m4a");
    const auto b = decodeStereo(dir / "b.m4a");
    EXPECT_EQ(b.rate, 48000);
    EXPECT_EQ(b.left.size(), 96'000u);
    EXPECT_LT(peak(b.left, 0, b.left.size()), 1e-4f);
    EXPECT_GT(peak(b.right, 0, b.right.size()), 0.3f);
}

TEST(AudioMixdown, SystemTrackIsConvertedToTheMicrophoneRate)
{
    TempDir dir;
    const auto mic = track(dir / "mic.m4a", 3.0);
    const auto sys = track(dir / "system.m4a", 3.0, 48000);
    AudioMixdown::merge(mic, sys, dir / "out.m4a");
    const auto out = decodeStereo(dir / "out.m4a");
    EXPECT_EQ(out.rate, 16000);
    // The output takes the microphone's rate, so 3 s gives 48000 frames, and the 48 kHz system
    // track is converted down to it.
    EXPECT_EQ(out.left.size(), 48'000u);
    // FFmpeg's AAC encoder distorts a pure 48 kHz tone at 64 kbit/s, so only
    // presence is checked here.
    EXPECT_GT(peak(out.right, 1000, 47000), 0.3f);
}

TEST(AudioMixdown, CorruptMicrophoneIsLoggedAndSilent)
{
    TempDir dir;
    test::LogCapture log;
    // 5000 repeated bytes are not a readable audio file. merge logs that and treats the left side
    // as silent, and the output rate then follows the system track's 44100.
    test::writeFile(dir / "mic.m4a", std::string(5000, '\x17'));
    const auto sys = track(dir / "system.m4a", 1.0, 44100);
    AudioMixdown::merge(dir / "mic.m4a", sys, dir / "out.m4a");
    EXPECT_TRUE(log.contains(
        "mixdown: track mic.m4a unreadable, treating as silent: Failed to read audio track: mic.m4a"));
    const auto out = decodeStereo(dir / "out.m4a");
    EXPECT_EQ(out.rate, 44100);
    EXPECT_LT(peak(out.left, 0, out.left.size()), 1e-4f);
}

TEST(AudioMixdown, Errors)
{
    TempDir dir;
    IsolatedAudioRecorder empty;
    empty.start(dir / "empty-mic.m4a", 16000, 64000);
    empty.finish();
    IsolatedAudioRecorder empty2;
    empty2.start(dir / "empty-sys.m4a", 16000, 64000);
    empty2.finish();
    // Two missing sides, or two nonexistent files, give formatCreationFailed. Two zero-length
    // recordings give bufferCreationFailed.
    struct Case {
        std::optional<std::filesystem::path> mic, system;
        MixdownError::Case expected;
    } cases[] = {
        {std::nullopt, std::nullopt, MixdownError::Case::formatCreationFailed},
        {dir / "missing.m4a", dir / "missing2.m4a", MixdownError::Case::formatCreationFailed},
        {dir / "empty-mic.m4a", dir / "empty-sys.m4a", MixdownError::Case::bufferCreationFailed},
    };
    for (const auto& c : cases) {
        try {
            AudioMixdown::merge(c.mic, c.system, dir / "out.m4a");
            ADD_FAILURE();
        } catch (const MixdownError& e) {
            EXPECT_EQ(e.kind(), c.expected) << e.what();
        }
    }
    // No failing case leaves an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.m4a"));
}

TEST(AudioMixdown, ExistingTargetIsReplaced)
{
    TempDir dir;
    test::writeFile(dir / "source.m4a", "old bytes");
    // The mode is set to 0644 first, so the 0600 afterwards shows the target was replaced.
    std::filesystem::permissions(dir / "source.m4a", std::filesystem::perms(0644));
    AudioMixdown::merge(track(dir / "mic.m4a", 1.0), std::nullopt, dir / "source.m4a");
    EXPECT_EQ(decodeStereo(dir / "source.m4a").left.size(), 16'000u);
    EXPECT_EQ(ostrel::test::fileMode(dir / "source.m4a"), 0600u);
}

TEST(SessionFinalizer, MinimumDurationAndRounding)
{
    struct Case {
        double seconds;
        int minimum;
        std::optional<int64_t> duration; // nothing: discarded
    } cases[] = {{29.6, 30, std::nullopt}, {30.0, 30, 30}, {12.5, 0, 13}, {12.4, 0, 12}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto mic = track(dir / "tmp" / "rec" / "mic.m4a", c.seconds);
        const auto sys = track(dir / "tmp" / "rec" / "system.m4a", c.seconds, 16000, 900);
        const auto into = dir / "library" / "session";
        const auto result = SessionFinalizer::finalize(mic, sys, into, input(), c.minimum);
        if (!c.duration) {
            EXPECT_EQ(result, std::nullopt) << c.seconds;
            EXPECT_FALSE(std::filesystem::exists(into)) << c.seconds;
        } else {
            ASSERT_EQ(result, into) << c.seconds;
            EXPECT_EQ(SessionMetaFile::read(into).durationSeconds, *c.duration) << c.seconds;
        }
        // Either way the private temporary tracks are gone, with their folder.
        EXPECT_FALSE(std::filesystem::exists(dir / "tmp" / "rec")) << c.seconds;
    }
}

TEST(SessionFinalizer, LayoutFollowsTheTracksGiven)
{
    struct Case {
        bool mic, system;
        const char* layout;
    } cases[] = {{true, false, "L=mic R=silent"}, {false, true, "L=silent R=system"}, {true, true, "L=mic R=system"}};
    for (const auto& c : cases) {
        TempDir dir;
        std::optional<std::filesystem::path> mic, sys;
        if (c.mic)
            mic = track(dir / "mic.m4a", 1.0);
        if (c.system) // silent system audio still counts as given
            sys = track(dir / "system.m4a", 1.0, 16000, 0);
        const auto into = dir / "s";
        ASSERT_TRUE(SessionFinalizer::finalize(mic, sys, into, input(), 0));
        EXPECT_EQ(SessionMetaFile::read(into).audio.channelLayout, c.layout);
    }
}

TEST(SessionFinalizer, WritesThePendingSession)
{
    TempDir dir;
    const auto mic = track(dir / "tmp" / "mic.m4a", 2.0);
    const auto sys = track(dir / "tmp" / "system.m4a", 2.0, 48000);
    // A minimum of 1 s is below the 2 s tracks, so finalize must return the requested folder.
    const auto into = dir / "lib" / "12.06.2026-10.00-call";
    ASSERT_EQ(SessionFinalizer::finalize(mic, sys, into, input(), 1), into);

    const auto meta = SessionMetaFile::read(into);
    EXPECT_EQ(meta.id, input().id);
    EXPECT_EQ(meta.kind, SessionKind::recorded);
    EXPECT_EQ(meta.createdAt, input().createdAt);
    EXPECT_EQ(meta.durationSeconds, 2);
    EXPECT_EQ(meta.language, "ru");
    EXPECT_EQ(meta.source.appId, "us.zoom.xos");
    // The stored hash is checked against the system sha256sum of the written source.m4a.
    EXPECT_EQ(meta.source.sha256, sha256sum(into / "source.m4a"));
    EXPECT_EQ(meta.source.sha256.size(), 64u);
    EXPECT_EQ(meta.source.sizeBytes, int64_t(std::filesystem::file_size(into / "source.m4a")));
    EXPECT_FALSE(meta.source.externalSource);
    EXPECT_EQ(meta.audio.format, "m4a");
    EXPECT_EQ(meta.audio.channels, 2);
    // The sample rate is 16000 although the system track was recorded at 48000, because the mix
    // follows the microphone's rate.
    EXPECT_EQ(meta.audio.sampleRate, 16000);
    EXPECT_EQ(meta.audio.bitrateKbps, 64);
    EXPECT_EQ(meta.transcript.status, SessionMeta::Transcript::Status::pending);
    EXPECT_FALSE(meta.viewed);
    EXPECT_EQ(ostrel::test::fileMode(into / "meta.json"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(mic));
    EXPECT_FALSE(std::filesystem::exists(sys));
}

TEST(SessionFinalizer, ErrorsKeepTheTracks)
{
    TempDir dir;
    test::writeFile(dir / "tmp" / "mic.m4a", std::string(3000, '\x01'));
    const auto into = dir / "s";
    try {
        // With an unreadable microphone and no system track, nothing remains to fall back on. Here
        // merge throws formatCreationFailed instead of treating the side as silent.
        SessionFinalizer::finalize(dir / "tmp" / "mic.m4a", std::nullopt, into, input(), 0);
        FAIL();
    } catch (const MixdownError& e) {
        EXPECT_EQ(e.kind(), MixdownError::Case::formatCreationFailed);
    }
    EXPECT_FALSE(std::filesystem::exists(into));
    // The failed finalize creates no folder and leaves the input track in place.
    EXPECT_TRUE(std::filesystem::exists(dir / "tmp" / "mic.m4a"));

    // Both tracks empty: no audio, nothing deleted.
    IsolatedAudioRecorder a, b;
    a.start(dir / "tmp" / "m.m4a", 16000, 64000);
    a.finish();
    b.start(dir / "tmp" / "s.m4a", 16000, 64000);
    b.finish();
    // Two empty tracks also throw, and the tracks are not deleted.
    EXPECT_THROW(SessionFinalizer::finalize(dir / "tmp" / "m.m4a", dir / "tmp" / "s.m4a", into, input(), 0),
                 MixdownError);
    EXPECT_TRUE(std::filesystem::exists(dir / "tmp" / "m.m4a"));
}

// Anything at the wanted name, a folder of someone else's or a dangling link,
// is left alone and the recording is saved under the next free suffix.
TEST(SessionFinalizer, NeverAdoptsAnExistingEntryAndSavesBesideIt)
{
    TempDir dir;
    test::writeFile(dir / "s" / "someone-elses.txt", "keep");
    // "s" holds a foreign file and "s-2" is a dangling link, so both names count as taken and the
    // result lands at "s-3". The link is not followed: "nowhere" still does not exist afterwards.
    std::filesystem::create_symlink(dir / "nowhere", dir / "s-2");
    const auto mic = track(dir / "tmp" / "mic.m4a", 1.0);
    const auto saved = SessionFinalizer::finalize(mic, std::nullopt, dir / "s", input(), 0);
    EXPECT_EQ(saved, dir / "s-3");
    EXPECT_TRUE(std::filesystem::exists(dir / "s-3" / "meta.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "s" / "someone-elses.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "s" / "source.m4a"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "s-2"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_FALSE(std::filesystem::exists(mic));
}

TEST(SessionFinalizer, Sha256OfFile)
{
    TempDir dir;
    test::writeFile(dir / "abc", "abc");
    // The expected digest is 64 lowercase hex characters for the three bytes "abc". A missing file
    // gives nullopt rather than throwing.
    EXPECT_EQ(SessionFinalizer::sha256OfFile(dir / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SessionFinalizer::sha256OfFile(dir / "missing"), std::nullopt);
}
