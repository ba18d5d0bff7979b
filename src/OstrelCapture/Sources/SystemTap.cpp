/*
 * System-audio source that records the default sink's monitor at captureRate and captureChannels,
 * and averages the channels into mono blocks. A successful start stores the rate and channel count
 * that the stream reports. Every stream failure becomes a TapError whose message ends in the
 * numeric status. All state changes run on controlQueue_.
 */
#include "OstrelCapture/Sources/SystemTap.hpp"

#include "OstrelCore/Audio/Downmix.hpp"
#include "OstrelPlatform/Pulse/PulseRecordStream.hpp"

namespace ostrel {
namespace {

// Appends the status in parentheses, e.g. startFailed with status -2 gives
// "pa_stream_connect_record failed (-2)".
std::string describe(TapError::Kind kind, int32_t status)
{
    const auto code = " (" + std::to_string(status) + ")";
    switch (kind) {
    case TapError::Kind::tapCreationFailed:
        return "Connecting the system-audio capture to the default sink failed" + code;
    case TapError::Kind::formatReadFailed:
        return "Reading the default sink's monitor format failed" + code;
    case TapError::Kind::aggregateCreationFailed:
        return "Finding the default sink's monitor source failed" + code;
    case TapError::Kind::ioProcCreationFailed:
        return "pa_stream_new failed" + code;
    case TapError::Kind::startFailed:
        return "pa_stream_connect_record failed" + code;
    }
    // Reached only for a kind value outside the listed cases.
    return "System-audio capture failed" + code;
}

} // namespace

TapError::TapError(Kind kind, int32_t status) : std::runtime_error(describe(kind, status)), kind_(kind), status_(status)
{
}

SystemTap::SystemTap(std::string server)
    : stream_(std::make_unique<PulseRecordStream>(std::move(server), "systemtap.io"))
{
}

SystemTap::~SystemTap()
{
    stop();
}

void SystemTap::setOnSamples(SampleHandler handler)
{
    controlQueue_.sync([&] { onSamples_ = std::move(handler); });
}

void SystemTap::start(const std::optional<std::string>&)
{
    // The device argument is ignored: the tap always follows the default sink.
    runSync(controlQueue_, [&] {
        if (running_)
            return;
        const auto result = stream_->openDefaultSinkMonitor(captureRate, captureChannels,
                                                           monoFrames(onSamples_, &Downmix::interleavedMean));
        using F = PulseRecordStream::Failure;
        using K = TapError::Kind;
        // Connection and source lookup failures become tapCreationFailed, a missing monitor
        // becomes aggregateCreationFailed, stream creation becomes ioProcCreationFailed, and
        // connect or readiness failures become startFailed.
        switch (result.failure) {
        case F::none:
            // The stream's actual values are kept, which may differ from captureRate and
            // captureChannels.
            sampleRate_ = result.rate;
            channelCount_ = result.channels;
            running_ = true;
            return;
        case F::noConnection:
        case F::noSource:
            throw TapError(K::tapCreationFailed, result.error);
        case F::noMonitor:
            throw TapError(K::aggregateCreationFailed, result.error);
        case F::streamCreate:
            throw TapError(K::ioProcCreationFailed, result.error);
        case F::connect:
        case F::notReady:
            throw TapError(K::startFailed, result.error);
        }
    });
}

void SystemTap::stop()
{
    controlQueue_.sync([&] {
        // Closing is complete even when the start had failed half-way.
        stream_->close();
        running_ = false;
    });
}

bool SystemTap::isRunning()
{
    return runSync(controlQueue_, [&] { return running_; });
}

} // namespace ostrel
