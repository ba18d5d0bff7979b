// The microphone as 16 kHz mono float blocks: a record stream on the chosen
// input device (its uid is the server's source name; none = the default
// source). The server resamples continuously; only channel 0 is kept.
#pragma once

#include "OstrelCapture/Sources/CaptureSource.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"

#include <memory>
#include <stdexcept>

namespace ostrel {

class PulseRecordStream;

class MicError : public std::runtime_error {
public:
    enum class Kind { deviceBindFailed, engineStartFailed, converterCreationFailed };

    static MicError deviceBindFailed(const std::string& underlying);
    static MicError engineStartFailed(const std::string& underlying);
    static MicError converterCreationFailed();

    Kind kind() const { return kind_; }

private:
    MicError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

class MicCapture final : public CaptureSource {
public:
    static constexpr double targetSampleRate = 16000;

    // server: empty = the default sound server.
    explicit MicCapture(std::string server = {});
    ~MicCapture() override;

    void setOnSamples(SampleHandler handler) override;
    void start(const std::optional<std::string>& device) override; // throws MicError
    void stop() override;
    double sampleRate() const override { return targetSampleRate; }
    bool isRunning();

private:
    SerialQueue controlQueue_{"com.vendrix.ostrel.miccapture.control"};
    std::unique_ptr<PulseRecordStream> stream_;
    SampleHandler onSamples_; // control queue only
    bool running_ = false;    // control queue only
};

} // namespace ostrel
