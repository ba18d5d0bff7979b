// Writes one mono track of a running recording (microphone or system audio)
// as AAC in ".m4a". The capture session owns two, feeds them 16 kHz blocks
// and finishes them; the mixdown reads the results. Calls are served one at
// a time. While recording the file is fragmented MP4, so a crash leaves a
// readable track; finish() turns it into a plain M4A of exact length.
#pragma once

#include "OstrelCapture/TrackLoss.hpp"
#include "OstrelCore/Concurrency/OneCallAtATime.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace ostrel {

class AacFileWriter;

class IsolatedAudioRecorder {
public:
    class RecorderError : public std::runtime_error {
    public:
        enum class Case { fileCreationFailed, formatSetupFailed, writeFailed, invalidFileURL, invalidBuffer };
        RecorderError(Case kind, int32_t status);
        Case kind() const noexcept { return kind_; }
        int32_t status() const noexcept { return status_; }

    private:
        Case kind_;
        int32_t status_;
    };

    IsolatedAudioRecorder();
    ~IsolatedAudioRecorder();
    IsolatedAudioRecorder(const IsolatedAudioRecorder&) = delete;
    IsolatedAudioRecorder& operator=(const IsolatedAudioRecorder&) = delete;

    // Ignored while recording. Throws RecorderError (invalidBuffer for a rate
    // <= 0) or std::filesystem::filesystem_error when the folder cannot be made.
    void start(const std::filesystem::path& path, double sampleRate, uint32_t bitrateBps);
    // Never throws: a failed block is dropped and counted in errorCount().
    void write(std::span<const float> samples);
    // Completes the file; never fails, may be repeated. The path of the latest
    // start once any start has opened a file, nothing before.
    std::optional<std::filesystem::path> finish();

    int64_t framesWritten() const { return totalFramesWritten_.load(); }
    int errorCount() const { return writeErrors_.load(); }
    std::optional<std::filesystem::path> currentPath() const;
    // Why the track lost audio since the last start: the first failed write,
    // or a finish that could not write the file's end. Nothing while it is whole.
    std::optional<TrackLoss> failure() const;

private:
    void noteFailure(TrackLoss loss); // keeps the first

    OneCallAtATime turn_;
    std::unique_ptr<AacFileWriter> writer_; // present while recording
    bool isRecording_ = false;
    bool didOpenFile_ = false;
    double sampleRate_ = 16000;
    mutable std::mutex pathLock_; // guards filePath_ and failure_
    std::optional<std::filesystem::path> filePath_;
    std::optional<TrackLoss> failure_;
    std::atomic<int64_t> totalFramesWritten_{0};
    std::atomic<int> writeErrors_{0};
};

} // namespace ostrel
