// A live audio source of the capture session (microphone or system audio):
// mono float blocks handed to a callback on the source's own thread. The
// session uses it through this interface so tests can feed fake sources.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

class CaptureSource {
public:
    // When a block's first sample was captured, on the monotonic clock
    // (std::chrono::steady_clock); nothing when the source cannot tell.
    using CaptureTime = std::optional<std::chrono::nanoseconds>;
    using SampleHandler = std::function<void(std::vector<float> block, CaptureTime capturedAt)>;

    virtual ~CaptureSource() = default;
    // Read once by start(); a handler set later is seen at the next start.
    virtual void setOnSamples(SampleHandler handler) = 0;
    // device: the input device's uid (microphone only; nullopt = default).
    // Throws the source's error; a failed start leaves it stopped. Starting a
    // running source does nothing.
    virtual void start(const std::optional<std::string>& device) = 0;
    // Synchronous: no block is delivered once it returns. Never fails.
    virtual void stop() = 0;
    // The rate of the delivered blocks in Hz; 0 before the source knows it.
    virtual double sampleRate() const = 0;
};

// What a live source hands its record stream: interleaved frames turned mono
// by `downmix`, with their capture time; empty blocks are dropped. No handler
// gives no frame handler, so nothing is even converted.
std::function<void(std::span<const float> interleaved, int channels, std::chrono::nanoseconds capturedAt)>
monoFrames(CaptureSource::SampleHandler handler,
           std::vector<float> (*downmix)(std::span<const float> interleaved, int channels));

} // namespace ostrel
