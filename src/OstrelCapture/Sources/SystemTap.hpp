// The sound other applications play (the far side of a call): a record
// stream on the monitor of the default sink, stereo float at 16 kHz mixed
// down to mono, moved along when the default sink changes. A monitor also
// carries this process's own playback; only the transcript editor plays.
#pragma once

#include "OstrelCapture/Sources/CaptureSource.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace ostrel {

class PulseRecordStream;

class TapError : public std::runtime_error {
public:
    enum class Kind { tapCreationFailed, formatReadFailed, aggregateCreationFailed, ioProcCreationFailed, startFailed };

    TapError(Kind kind, int32_t status);
    Kind kind() const { return kind_; }
    int32_t status() const { return status_; }

private:
    Kind kind_;
    int32_t status_;
};

class SystemTap final : public CaptureSource {
public:
    static constexpr int captureRate = 16000;
    static constexpr int captureChannels = 2;

    explicit SystemTap(std::string server = {});
    ~SystemTap() override;

    void setOnSamples(SampleHandler handler) override;
    void start(const std::optional<std::string>& device = std::nullopt) override; // throws TapError
    void stop() override;
    // Set by every successful start and kept after stop; 0 before.
    double sampleRate() const override { return sampleRate_.load(); }
    int channelCount() const { return channelCount_.load(); }
    bool isRunning();

private:
    SerialQueue controlQueue_{"com.vendrix.ostrel.systemtap.control"};
    std::unique_ptr<PulseRecordStream> stream_;
    SampleHandler onSamples_; // control queue only
    bool running_ = false;    // control queue only
    std::atomic<double> sampleRate_{0};
    std::atomic<int> channelCount_{0};
};

} // namespace ostrel
