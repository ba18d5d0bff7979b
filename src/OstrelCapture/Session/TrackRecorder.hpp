// The writer of one track as the capture session's consumer sees it: the
// track recorder in production, a recording fake in tests.
#pragma once

#include "OstrelCapture/IsolatedAudioRecorder.hpp"
#include "OstrelCapture/TrackLoss.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace ostrel {

class TrackRecorder {
public:
    virtual ~TrackRecorder() = default;
    // Throws when no file can be opened; later writes are then dropped.
    virtual void start(const std::filesystem::path& path, double sampleRate, uint32_t bitrateBps) = 0;
    virtual void write(std::span<const float> samples) = 0;
    // The file written, or nothing when none was opened.
    virtual std::optional<std::filesystem::path> finish() = 0;
    // Why the track lost audio (a failed write, or a finish that could not
    // write the file's end); nothing while it is whole. Any thread.
    virtual std::optional<TrackLoss> failure() const = 0;
};

// AAC in ".m4a" through IsolatedAudioRecorder.
class AacTrackRecorder final : public TrackRecorder {
public:
    void start(const std::filesystem::path& path, double sampleRate, uint32_t bitrateBps) override
    {
        recorder_.start(path, sampleRate, bitrateBps);
    }
    void write(std::span<const float> samples) override { recorder_.write(samples); }
    std::optional<std::filesystem::path> finish() override { return recorder_.finish(); }
    std::optional<TrackLoss> failure() const override { return recorder_.failure(); }

private:
    IsolatedAudioRecorder recorder_;
};

} // namespace ostrel
