/*
 * Tests IsolatedAudioRecorder's contract: start opens a file at a given sample rate and bitrate,
 * write appends float frames while a recording is open, and finish closes it and returns the path.
 * Results are checked by decoding the file back with AudioFileReader, comparing frame counts and
 * reading permission bits. Failure cases cover invalid rates, a path that cannot be created,
 * writes failing past a file-size limit, and a file cut short mid-write.
 */
#include "OstrelCapture/IsolatedAudioRecorder.hpp"

#include "OstrelPlatform/Media/AudioFileReader.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace ostrel;
using ostrel::test::TempDir;
using RecorderError = IsolatedAudioRecorder::RecorderError;

namespace {

// Keeps only the first channel's samples, along with the reported channel count and rate.
struct Decoded {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples; // first channel
};

Decoded decode(const std::filesystem::path& file)
{
    AudioFileReader reader(file);
    Decoded out{reader.channels(), reader.sampleRate(), {}};
    reader.read([&](std::span<const float* const> planes, size_t frames) {
        out.samples.insert(out.samples.end(), planes[0], planes[0] + frames);
    });
    return out;
}

// Feeds SAMPLES in uneven blocks, as the capture consumers do.
void feed(IsolatedAudioRecorder& recorder, const std::vector<float>& samples)
{
    // The sizes cycle every five writes. For example, 2000 samples go as 160, then 1601, then
    // min(999, 239) = 239.
    const size_t blocks[] = {160, 1601, 999, 4096, 37};
    size_t at = 0;
    for (size_t i = 0; at < samples.size(); ++i) {
        const size_t n = std::min(blocks[i % 5], samples.size() - at);
        recorder.write(std::span(samples).subspan(at, n));
        at += n;
    }
}

} // namespace

TEST(IsolatedAudioRecorder, WritesMonoAacOfExactLengthOwnerOnly)
{
    TempDir dir;
    const auto url = dir / "tmp" / "session" / "mic.m4a";
    IsolatedAudioRecorder recorder;
    recorder.start(url, 16000, 64000);
    // 160197 frames is ten seconds at 16 kHz plus 197, so the total is not a multiple of any block
    // size fed.
    const auto tone = test::sine(160'197, 16000);
    feed(recorder, tone);
    EXPECT_EQ(recorder.framesWritten(), 160'197);
    EXPECT_EQ(recorder.finish(), url);
    // A second finish returns the same path again, not nothing.
    EXPECT_EQ(recorder.finish(), url); // repeatable

    const auto decoded = decode(url);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_EQ(decoded.rate, 16000);
    EXPECT_EQ(decoded.samples.size(), 160'197u);
    EXPECT_EQ(ostrel::test::fileMode(url), 0600u);
    EXPECT_EQ(recorder.errorCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(url.string() + ".plain"));
}

TEST(IsolatedAudioRecorder, ReplacesAnExistingFileAndMakesItOwnerOnly)
{
    TempDir dir;
    const auto url = dir / "mic.m4a";
    test::writeFile(url, std::string(100000, 'x'));
    // The mode is set to 0644 first, so the check after start shows start itself made it 0600.
    std::filesystem::permissions(url, std::filesystem::perms(0644));
    IsolatedAudioRecorder recorder;
    recorder.start(url, 16000, 32000);
    EXPECT_EQ(ostrel::test::fileMode(url), 0600u);
    recorder.write(test::sine(16000, 16000));
    recorder.finish();
    EXPECT_EQ(decode(url).samples.size(), 16000u);
}

TEST(IsolatedAudioRecorder, InvalidRatesAreRefusedAndChangeNothing)
{
    TempDir dir;
    // Both zero and a negative rate throw invalidBuffer. The recorder stays idle afterwards: no
    // current path, and finish returns nothing.
    for (double rate : {0.0, -16000.0}) {
        IsolatedAudioRecorder recorder;
        try {
            recorder.start(dir / "x.m4a", rate, 64000);
            FAIL() << rate;
        } catch (const RecorderError& e) {
            EXPECT_EQ(e.kind(), RecorderError::Case::invalidBuffer);
            EXPECT_STREQ(e.what(), "Invalid audio buffer");
        }
        EXPECT_EQ(recorder.currentPath(), std::nullopt);
        EXPECT_EQ(recorder.finish(), std::nullopt);
    }
}

TEST(IsolatedAudioRecorder, SecondStartWhileRecordingIsIgnored)
{
    TempDir dir;
    IsolatedAudioRecorder recorder;
    recorder.start(dir / "first.m4a", 16000, 64000);
    recorder.write(std::vector<float>(800, 0.1f));
    // The second start changes nothing: path, frame count and rate stay as the first start set
    // them, and the second file is never created.
    recorder.start(dir / "second.m4a", 48000, 64000);
    EXPECT_EQ(recorder.currentPath(), dir / "first.m4a");
    EXPECT_EQ(recorder.framesWritten(), 800);
    EXPECT_FALSE(std::filesystem::exists(dir / "second.m4a"));
    EXPECT_EQ(recorder.finish(), dir / "first.m4a");
}

TEST(IsolatedAudioRecorder, WritesOutsideARecordingAreDroppedUncounted)
{
    TempDir dir;
    IsolatedAudioRecorder recorder;
    recorder.write(std::vector<float>(100, 0.1f));
    EXPECT_EQ(recorder.finish(), std::nullopt);
    recorder.start(dir / "t.m4a", 16000, 64000);
    // An empty write while recording adds no frames. Writes before start and after finish are
    // dropped without counting as frames or errors.
    recorder.write({});
    recorder.finish();
    recorder.write(std::vector<float>(100, 0.1f));
    EXPECT_EQ(recorder.framesWritten(), 0);
    EXPECT_EQ(recorder.errorCount(), 0);
}

TEST(IsolatedAudioRecorder, UncreatableFileIsAFileCreationError)
{
    TempDir dir;
    // A directory at the target path makes file creation fail. currentPath still reports that path
    // afterwards, while finish returns nothing.
    std::filesystem::create_directories(dir / "taken.m4a"); // a folder where the file should go
    IsolatedAudioRecorder recorder;
    try {
        recorder.start(dir / "taken.m4a", 16000, 64000);
        FAIL();
    } catch (const RecorderError& e) {
        EXPECT_EQ(e.kind(), RecorderError::Case::fileCreationFailed);
        EXPECT_NE(e.status(), 0);
        EXPECT_EQ(std::string(e.what()).rfind("Failed to create audio file (OSStatus -", 0), 0u) << e.what();
    }
    EXPECT_EQ(recorder.currentPath(), dir / "taken.m4a");
    EXPECT_EQ(recorder.finish(), std::nullopt);
}

TEST(IsolatedAudioRecorder, FullDiskCountsWriteErrorsWithoutThrowing)
{
    TempDir dir;
    // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    IsolatedAudioRecorder recorder;
    recorder.start(dir / "full.m4a", 16000, 64000);
    rlimit tight = old;
    // The 16 KiB limit is applied only after start has created the file. Each loop pass writes
    // 1600 frames (0.1 s), so all 100 passes would be 160000 frames.
    tight.rlim_cur = 16 * 1024;
    setrlimit(RLIMIT_FSIZE, &tight);
    std::optional<int> firstFailure;
    for (int i = 0; i < 100; ++i) {
        EXPECT_NO_THROW(recorder.write(test::sine(1600, 16000)));
        if (!firstFailure && recorder.failure())
            firstFailure = i;
    }
    EXPECT_NO_THROW(recorder.finish());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_GT(recorder.errorCount(), 0);
    EXPECT_LT(recorder.framesWritten(), 160'000);
    // The reason is there from the write that failed on, and stays after the finish.
    ASSERT_TRUE(firstFailure);
    // The count stops at the first failing write. If pass 7 is the first to report a failure,
    // framesWritten is 7 × 1600 = 11200.
    EXPECT_EQ(recorder.framesWritten(), int64_t(*firstFailure) * 1600);
    EXPECT_EQ(recorder.failure(), (TrackLoss{"full.m4a: writing: File too large", EFBIG}));
    // A new start is a new track, whole until a write fails.
    recorder.start(dir / "next.m4a", 16000, 64000);
    feed(recorder, test::sine(16000 * 3, 16000));
    recorder.finish();
    EXPECT_EQ(recorder.failure(), std::nullopt);
}

TEST(IsolatedAudioRecorder, TrackCutShortByACrashStillDecodes)
{
    TempDir dir;
    const auto url = dir / "system.m4a";
    IsolatedAudioRecorder recorder;
    recorder.start(url, 16000, 64000);
    feed(recorder, test::sine(16000 * 8, 16000));
    // What a crash leaves: the bytes written so far, the last fragment torn.
    const auto size = std::filesystem::file_size(url);
    std::filesystem::copy_file(url, dir / "crashed.m4a");
    std::filesystem::resize_file(dir / "crashed.m4a", size - 300);
    recorder.finish();

    const auto decoded = decode(dir / "crashed.m4a");
    // At least 5 of the 8 seconds written must still decode from the torn copy.
    EXPECT_GE(decoded.samples.size(), 16000u * 5);
    EXPECT_LE(decoded.samples.size(), 16000u * 8);
}
