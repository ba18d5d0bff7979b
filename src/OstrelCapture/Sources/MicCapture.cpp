/*
 * Microphone source built on a record stream that is opened at 16 kHz and keeps only the first
 * channel. Start, stop, handler changes and state reads all run on controlQueue_, so running_ and
 * onSamples_ are never touched from two threads at once. Stream failures are mapped to MicError
 * kinds.
 */
#include "OstrelCapture/Sources/MicCapture.hpp"

#include "OstrelCore/Audio/Downmix.hpp"
#include "OstrelPlatform/Pulse/PulseRecordStream.hpp"

namespace ostrel {
namespace {

// Joins the server's text with the code, e.g. code 5 gives "<text> (5)".
std::string serverError(int code)
{
    return PulseRecordStream::errorText(code) + " (" + std::to_string(code) + ")";
}

} // namespace

MicError MicError::deviceBindFailed(const std::string& underlying)
{
    return {Kind::deviceBindFailed, "Binding the input device failed: " + underlying};
}

MicError MicError::engineStartFailed(const std::string& underlying)
{
    return {Kind::engineStartFailed, "PulseAudio record stream start failed: " + underlying};
}

MicError MicError::converterCreationFailed()
{
    return {Kind::converterCreationFailed, "Failed to build the 16 kHz mono converter"};
}

MicCapture::MicCapture(std::string server)
    : stream_(std::make_unique<PulseRecordStream>(std::move(server), "miccapture.io"))
{
}

MicCapture::~MicCapture()
{
    stop();
}

void MicCapture::setOnSamples(SampleHandler handler)
{
    controlQueue_.sync([&] { onSamples_ = std::move(handler); });
}

void MicCapture::start(const std::optional<std::string>& device)
{
    runSync(controlQueue_, [&] {
        if (running_)
            return;
        // A missing device becomes an empty name, which selects the default source. onSamples_ is
        // copied into the frame callback here, so a handler set later only applies at the next
        // start.
        const auto result = stream_->openSource(device.value_or(""), int(targetSampleRate),
                                               monoFrames(onSamples_, &Downmix::firstChannel));
        using F = PulseRecordStream::Failure;
        // Source lookup failures become deviceBindFailed, stream creation becomes
        // converterCreationFailed, and connection failures become engineStartFailed; running_
        // stays false on every throw.
        switch (result.failure) {
        case F::none:
            running_ = true;
            return;
        case F::noSource:
        case F::noMonitor:
            throw MicError::deviceBindFailed(serverError(result.error));
        case F::streamCreate:
            throw MicError::converterCreationFailed();
        case F::noConnection:
        case F::connect:
        case F::notReady:
            throw MicError::engineStartFailed(serverError(result.error));
        }
    });
}

void MicCapture::stop()
{
    controlQueue_.sync([&] {
        // A source that was never started has no stream to close.
        if (!running_)
            return;
        stream_->close();
        running_ = false;
    });
}

bool MicCapture::isRunning()
{
    return runSync(controlQueue_, [&] { return running_; });
}

} // namespace ostrel
