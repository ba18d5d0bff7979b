/*
 * Implements the mono AAC track writer. start opens a fragmented AacFileWriter, write feeds it
 * blocks and finish closes it, each body running inside turn_.runToEnd so that calls are served
 * one at a time. Writer errors surface as a RecorderError from start, and as a recorded TrackLoss
 * from write and finish. pathLock_ guards both the path and that loss, since the getters read them
 * from other threads.
 */
#include "OstrelCapture/IsolatedAudioRecorder.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Media/AacFileWriter.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"

#include <cmath>

namespace ostrel {
namespace {

// Builds the exception text. Each of the three kinds that carry a status appends it and the
// closing parenthesis held in code; for example, writeFailed with 5 gives "Failed to write audio
// data (OSStatus 5)".
std::string describe(IsolatedAudioRecorder::RecorderError::Case kind, int32_t status)
{
    using C = IsolatedAudioRecorder::RecorderError::Case;
    const std::string code = std::to_string(status) + ")";
    switch (kind) {
    case C::fileCreationFailed: return "Failed to create audio file (OSStatus " + code;
    case C::formatSetupFailed: return "Failed to set up audio format (OSStatus " + code;
    case C::writeFailed: return "Failed to write audio data (OSStatus " + code;
    case C::invalidFileURL: return "Invalid file URL for recording";
    case C::invalidBuffer: return "Invalid audio buffer";
    }
    // Reached only for a value outside the enum, which gives an empty message.
    return {};
}

// A block must stay below 2^30 samples (its byte size must fit 32 bits).
constexpr size_t kMaxBlock = size_t(1) << 30;

} // namespace

IsolatedAudioRecorder::RecorderError::RecorderError(Case kind, int32_t status)
    : std::runtime_error(describe(kind, status)), kind_(kind), status_(status)
{
}

IsolatedAudioRecorder::IsolatedAudioRecorder() = default;

IsolatedAudioRecorder::~IsolatedAudioRecorder()
{
    // Closes a recording still open, so that its file gets its end written.
    finish();
}

void IsolatedAudioRecorder::start(const std::filesystem::path& path, double sampleRate, uint32_t bitrateBps)
{
    turn_.runToEnd([&] {
        if (isRecording_)
            return;
        // Written as a negation so that NaN is refused as well as zero and negative rates.
        if (!(sampleRate > 0))
            throw RecorderError(RecorderError::Case::invalidBuffer, 0);
        sampleRate_ = sampleRate;
        {
            std::lock_guard lock(pathLock_);
            filePath_ = path;
            // A new start clears the previous loss, so failure() speaks only of the current
            // recording.
            failure_.reset();
        }
        totalFramesWritten_ = 0;
        writeErrors_ = 0;
        // Only makes a folder when the path names one; a bare file name is written in the working
        // directory.
        if (path.has_parent_path())
            std::filesystem::create_directories(path.parent_path());
        AacWriterOptions options;
        options.channels = 1;
        // The writer takes a whole rate, so 16000.4 becomes 16000.
        options.sampleRate = int(std::lround(sampleRate));
        options.bitRate = bitrateBps;
        options.fragmented = true;
        try {
            writer_ = std::make_unique<AacFileWriter>(path, options);
        } catch (const MediaError& e) {
            // Maps the failing stage: createFile gives fileCreationFailed, and every other stage
            // gives formatSetupFailed.
            const auto kind = e.stage() == MediaError::Stage::createFile ? RecorderError::Case::fileCreationFailed
                                                                         : RecorderError::Case::formatSetupFailed;
            throw RecorderError(kind, e.status());
        }
        // Set only after the writer exists, so a failed start leaves the recorder idle and a later
        // start can try again.
        isRecording_ = true;
        didOpenFile_ = true;
    });
}

void IsolatedAudioRecorder::write(std::span<const float> samples)
{
    turn_.runToEnd([&] {
        // Before start or after finish, a block is dropped without counting as an error.
        if (!isRecording_ || !writer_ || samples.empty())
            return;
        if (samples.size() >= kMaxBlock) {
            noteFailure({"a block of " + std::to_string(samples.size()) + " samples is too large"});
            ++writeErrors_;
            return;
        }
        const float* planes[] = {samples.data()};
        try {
            writer_->write(planes, samples.size());
            // Counted only after the writer accepted the block, so failed blocks never appear in
            // framesWritten.
            totalFramesWritten_ += int64_t(samples.size());
        } catch (const MediaError& e) {
            noteFailure(TrackLoss::of(e));
            ++writeErrors_;
        }
    });
}

std::optional<std::filesystem::path> IsolatedAudioRecorder::finish()
{
    return turn_.runToEnd([&]() -> std::optional<std::filesystem::path> {
        // Only the first finish after a start closes the writer; a repeated call goes straight to
        // returning the path.
        if (isRecording_) {
            isRecording_ = false;
            try {
                writer_->finish();
            } catch (const MediaError& e) {
                // The fragmented file written so far stays readable.
                ostrelLog(std::string("recorder: finishing the track failed: ") + e.what());
                // Only a write-stage failure counts as lost audio; failures at other stages are
                // logged and nothing more.
                if (e.stage() == MediaError::Stage::write)
                    noteFailure(TrackLoss::of(e));
            }
            writer_.reset();
        }
        // didOpenFile_ is never cleared, so once any start has opened a file, every later finish
        // returns the latest path.
        if (!didOpenFile_)
            return std::nullopt;
        return currentPath();
    });
}

std::optional<std::filesystem::path> IsolatedAudioRecorder::currentPath() const
{
    std::lock_guard lock(pathLock_);
    return filePath_;
}

std::optional<TrackLoss> IsolatedAudioRecorder::failure() const
{
    std::lock_guard lock(pathLock_);
    return failure_;
}

void IsolatedAudioRecorder::noteFailure(TrackLoss loss)
{
    std::lock_guard lock(pathLock_);
    // Later losses never replace the first one.
    if (!failure_)
        failure_ = std::move(loss);
}

} // namespace ostrel
