// One float32 record stream on its own connection and mainloop thread: on a
// named source (the microphone) or on the monitor of the default sink (the
// sound other applications play), following default-sink changes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace ostrel {

class PulseConnection;

class PulseRecordStream {
public:
    // Interleaved frames, on the stream's mainloop thread (with its lock
    // held: the handler must not call back into this stream). capturedAt:
    // when the first frame was captured, on the monotonic clock
    // (std::chrono::steady_clock), from the server's timing for the stream.
    // Frames are continuous: silence the server reported missing (a hole, or
    // the time a stream was away after a restart, a move or a suspend) is
    // delivered as zeros of its length, and nothing else is ever added.
    using FrameHandler =
        std::function<void(std::span<const float> interleaved, int channels, std::chrono::nanoseconds capturedAt)>;

    enum class Failure {
        none,
        noConnection, // the server cannot be reached
        noSource,     // unknown source, a monitor asked for as input, or no default sink
        noMonitor,    // the default sink's monitor is unknown
        streamCreate, // pa_stream_new refused the format
        connect,      // pa_stream_connect_record failed
        notReady,     // the stream failed or was not ready within 5 s
    };
    struct Result {
        Failure failure = Failure::none;
        int error = 0;    // the server's error code (PA_ERR_*)
        int channels = 0; // of the opened stream
        int rate = 0;
        std::string source{}; // the source the stream reads
    };

    // server: empty = the default server. threadName: the mainloop thread.
    PulseRecordStream(std::string server, std::string threadName);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Records `source` (empty = the server's default source) at `rate` with
    // the source's own channel count and map; monitors are refused.
    Result openSource(const std::string& source, int rate, FrameHandler handler);
    // Records the default sink's monitor at `rate` with `channels`, and moves
    // along when the default sink changes.
    Result openDefaultSinkMonitor(int rate, int channels, FrameHandler handler);
    // After close() returns the handler is not called again.
    void close();
    bool isOpen();

    static std::string errorText(int error); // the server's text for a code

private:
    struct State;
    std::unique_ptr<State> state_;
    std::unique_ptr<PulseConnection> connection_;
};

} // namespace ostrel
