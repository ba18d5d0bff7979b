#include "OstrelPlatform/Pulse/PulseRecordStream.hpp"

#include "OstrelPlatform/Pulse/PulseConnection.hpp"

#include "OstrelCore/Audio/CaptureTimeline.hpp"
#include "OstrelCore/Audio/HeldPlacement.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <optional>
#include <vector>

namespace ostrel {
namespace {

struct SourceFacts {
    std::string name;
    pa_channel_map map{};
    bool monitor = false;
    bool found = false;
};

struct SinkFacts {
    std::string monitor;
    bool found = false;
};

struct ServerDefaults {
    std::string source;
    std::string sink;
};

void readServer(pa_context*, const pa_server_info* info, void* data)
{
    if (!info)
        return;
    auto* names = static_cast<ServerDefaults*>(data);
    names->source = info->default_source_name ? info->default_source_name : "";
    names->sink = info->default_sink_name ? info->default_sink_name : "";
}

void readSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    if (eol != 0 || !info)
        return;
    auto* facts = static_cast<SourceFacts*>(data);
    facts->name = info->name ? info->name : "";
    facts->map = info->channel_map;
    facts->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    facts->found = true;
}

void readSink(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    if (eol != 0 || !info)
        return;
    auto* facts = static_cast<SinkFacts*>(data);
    facts->monitor = info->monitor_source_name ? info->monitor_source_name : "";
    facts->found = true;
}

} // namespace

std::chrono::nanoseconds steadyNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

struct PulseRecordStream::State {
    PulseConnection* connection = nullptr;
    pa_stream* stream = nullptr;
    FrameHandler handler;
    int channels = 0;
    bool followDefaultSink = false;
    std::string source;
    std::string label; // names the stream in log lines
    // What to reopen after the server came back.
    bool wanted = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
    CaptureTimeline timeline{0};
    std::string discontinuity; // why the next block is placed by its own timing
    std::vector<float> silence; // reused for zero frames

    // Frames read from the current pa_stream (its read index in frames).
    int64_t position = 0;
    // Frames held back until the server's timing places them: the first
    // blocks of a stream, and those after a discontinuity.
    std::vector<float> held;
    int64_t heldFrom = 0;
    // Where the reports so far put the first held frame.
    HeldPlacement placement;
    bool placed = false;        // the current stream's frames follow by count
    bool timingAsked = false;   // an update is on its way
    // The first stretch of a capture: every block asks for fresh timing and
    // the track's start is moved to the earliest report.
    bool refining = false;
    int64_t segmentFrom = 0;  // stream frame ...
    int64_t segmentBase = 0;  // ... and the track sample it became
    timeval staleStamp{};       // timing taken before the discontinuity

    size_t frameBytes() const { return sizeof(float) * size_t(channels); }
    std::chrono::nanoseconds framesToNanos(int64_t frames) const
    {
        return std::chrono::nanoseconds(int64_t(double(frames) * 1e9 / double(spec.rate)));
    }

    // When frame `frame` of the stream was captured, from the server's last
    // timing report: at the report's time stamp the frame being captured was
    // the write index plus what sits in the source, less what a monitored
    // sink still holds (a monitor sees audio before it is played); earlier
    // frames are one sample period apart. The report's transport time is left
    // out: it is how late the reply reached us, not how old the audio was,
    // and on a busy machine it moved a start several milliseconds earlier,
    // where the earliest report is the one kept.
    // Nothing while no report that saw data (and came after the last
    // discontinuity) has arrived.
    std::optional<std::chrono::nanoseconds> timeOf(int64_t frame) const
    {
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        if (!info || info->write_index_corrupt || info->write_index <= 0)
            return std::nullopt;
        if (info->timestamp.tv_sec == staleStamp.tv_sec && info->timestamp.tv_usec == staleStamp.tv_usec)
            return std::nullopt;
        timeval wallNow{};
        pa_gettimeofday(&wallNow);
        const auto age = std::chrono::microseconds(int64_t(pa_timeval_diff(&wallNow, &info->timestamp)));
        const bool future = pa_timeval_cmp(&info->timestamp, &wallNow) > 0;
        const auto stamp = future ? steadyNow() + age : steadyNow() - age;
        const auto written = info->write_index / int64_t(frameBytes());
        const auto ahead = int64_t(info->source_usec) - int64_t(info->sink_usec);
        return stamp - std::chrono::microseconds(ahead) - framesToNanos(written - frame);
    }

    void deliverSilence(size_t frames, std::chrono::nanoseconds at)
    {
        constexpr size_t step = 16384;
        for (size_t done = 0; done < frames; done += step) {
            const size_t count = std::min(step, frames - done);
            silence.assign(count * size_t(channels), 0.0f);
            handler(silence, channels, at + framesToNanos(int64_t(done)));
        }
    }

    static void read(pa_stream* stream, size_t, void* self)
    {
        auto* state = static_cast<State*>(self);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            if (state->handler && state->channels > 0)
                state->take(data, bytes / state->frameBytes());
            pa_stream_drop(stream);
        }
    }

    // Longest the frames wait for the server's timing (then the time they
    // arrived stands in for it).
    static constexpr std::chrono::seconds longestHold{2};

    // One fragment (data == null: a hole the server reported, as silence).
    void take(const void* data, size_t frames)
    {
        if (frames == 0)
            return;
        const int64_t at = position;
        position += int64_t(frames);
        if (placed) {
            if (refining) {
                if (position - segmentFrom > int64_t(spec.rate) * refineSeconds)
                    refining = false;
                else
                    askTiming();
            }
            if (!data)
                ostrelLog("capture: " + label + " hole of " + std::to_string(framesToNanos(int64_t(frames)).count() / 1000000)
                          + " ms in the stream filled with silence");
            const auto start = timeline.place(frames, {}).start;
            if (data)
                handler({static_cast<const float*>(data), frames * size_t(channels)}, channels, start);
            else
                deliverSilence(frames, start);
            return;
        }
        if (held.empty()) {
            heldFrom = at;
            placement.hold(steadyNow());
        }
        if (data)
            held.insert(held.end(), static_cast<const float*>(data),
                        static_cast<const float*>(data) + frames * size_t(channels));
        else
            held.insert(held.end(), frames * size_t(channels), 0.0f);
        noteHeldTime();
        const auto heldFrames = int64_t(held.size() / size_t(channels));
        if (framesToNanos(heldFrames) < (resuming() ? 2 * longestHold : longestHold) && !settled()) {
            askTiming();
            return;
        }
        if (const auto at = placement.earliest()) {
            releaseHeld(*at);
        } else {
            ostrelLog("capture: " + label + " got no timing from the server; placing by arrival");
            releaseHeld(steadyNow() - framesToNanos(heldFrames));
        }
    }

    timeval countedStamp{}; // the last report counted

    void noteHeldTime()
    {
        const auto when = timeOf(heldFrom);
        const pa_timing_info* info = when ? pa_stream_get_timing_info(stream) : nullptr;
        if (!info || (info->timestamp.tv_sec == countedStamp.tv_sec && info->timestamp.tv_usec == countedStamp.tv_usec))
            return;
        countedStamp = info->timestamp;
        placement.report(*when);
        if (!discontinuity.empty())
            logReport(*info, *when);
    }

    // What a report after a discontinuity said, and where it put the first
    // held frame: how far each stream's placement can be trusted.
    void logReport(const pa_timing_info& info, std::chrono::nanoseconds when) const
    {
        const auto ms = [](std::chrono::nanoseconds t) { return std::to_string(t.count() / 1000000); };
        ostrelLog("capture: " + label + " timing report " + std::to_string(placement.reports()) + ": write index "
                  + std::to_string(info.write_index / int64_t(frameBytes())) + ", read " + std::to_string(position)
                  + ", held from " + std::to_string(heldFrom) + ", source " + std::to_string(info.source_usec)
                  + " us, sink " + std::to_string(info.sink_usec) + " us, transport "
                  + std::to_string(info.transport_usec) + " us; first held frame " + ms(steadyNow() - when)
                  + " ms ago");
    }

    bool resuming() const { return !discontinuity.empty() && timeline.anchored(); }

    // Whether the held frames may be placed now.
    bool settled() const { return placement.settled(resuming(), steadyNow()); }

    static constexpr int refineSeconds = 2;

    void askTiming()
    {
        if (timingAsked || !stream)
            return;
        timingAsked = true;
        if (auto* op = pa_stream_update_timing_info(stream, &State::timed, this))
            pa_operation_unref(op);
        else
            timingAsked = false;
    }

    // A timing report came back: release held frames, or refine the start.
    static void timed(pa_stream* s, int success, void* self)
    {
        auto* state = static_cast<State*>(self);
        if (s != state->stream)
            return;
        state->timingAsked = false;
        if (!success || !state->handler)
            return;
        if (!state->placed && !state->held.empty()) {
            // The next block asks again: reports spread over the blocks.
            state->noteHeldTime();
            if (state->settled())
                state->releaseHeld(*state->placement.earliest());
            return;
        }
        if (state->refining) {
            if (const auto when = state->timeOf(state->segmentFrom))
                state->timeline.refine(*when - state->framesToNanos(state->segmentBase));
        }
    }

    // The held frames start at `when`: place them (after the silence of a
    // reported discontinuity) and go on by count.
    void releaseHeld(std::chrono::nanoseconds when)
    {
        const auto frames = size_t(held.size() / size_t(channels));
        const bool resumed = resuming();
        refining = !timeline.anchored();
        const auto where = timeline.place(frames, when);
        segmentFrom = heldFrom;
        segmentBase = timeline.delivered() - int64_t(frames);
        if (resumed) {
            ostrelLog("capture: " + label + " gap of " + std::to_string(framesToNanos(int64_t(where.silence)).count() / 1000000)
                      + " ms after " + discontinuity + (where.silence > 0 ? " filled with silence" : "") + " (placed by the earliest of "
                      + std::to_string(placement.reports()) + " reports, " + std::to_string(frames) + " frames held)");
        }
        discontinuity.clear();
        placed = true;
        if (where.silence > 0)
            deliverSilence(where.silence, where.start - framesToNanos(int64_t(where.silence)));
        handler(held, channels, where.start);
        held.clear();
    }

    // The next frames are placed by a fresh timing report of their own.
    void markDiscontinuity(const std::string& why)
    {
        if (discontinuity.empty())
            discontinuity = why;
        timeline.markDiscontinuity();
        placed = false;
        refining = false;
        staleStamp = {};
        if (stream) {
            if (const auto* info = pa_stream_get_timing_info(stream))
                staleStamp = info->timestamp;
        }
    }

    // Creates and connects a stream on `sourceName` with the remembered format,
    // without waiting. False (and `result` filled in) on failure.
    bool create(pa_context* context, const std::string& sourceName, Result& result)
    {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
        stream = pa_stream_new_with_proplist(context, "Ostrel capture", &spec, &map, props);
        pa_proplist_free(props);
        if (!stream) {
            result.failure = Failure::streamCreate;
            result.error = pa_context_errno(context);
            return false;
        }
        channels = spec.channels;
        source = sourceName;
        position = 0;
        held.clear();
        placed = false;
        timingAsked = false;
        refining = false;
        staleStamp = {};
        pa_stream_set_read_callback(stream, &State::read, this);
        pa_stream_set_state_callback(stream, &State::changed, this);
        pa_stream_set_moved_callback(
            stream, [](pa_stream*, void* self) { static_cast<State*>(self)->markDiscontinuity("a stream move"); },
            this);
        pa_stream_set_suspended_callback(
            stream,
            [](pa_stream* s, void* self) {
                if (pa_stream_is_suspended(s) == 1)
                    static_cast<State*>(self)->markDiscontinuity("a suspended device");
            },
            this);
        // About 64 ms per delivery: small blocks, few wake-ups.
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(64 * PA_USEC_PER_MSEC, &spec));
        // Timing updates let every block be placed by the server's own clock.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream, sourceName.c_str(), &attr, flags) < 0) {
            result.failure = Failure::connect;
            result.error = pa_context_errno(context);
            dropStream();
            return false;
        }
        return true;
    }

    // With the mainloop locked: creates and connects the stream, waits until
    // it is ready (at most 5 s) and tears it down again on any failure.
    Result open(pa_context* context, const pa_sample_spec& format, const pa_channel_map& channelMap,
                const std::string& sourceName, FrameHandler frames)
    {
        Result result;
        result.source = sourceName;
        result.rate = int(format.rate);
        result.channels = format.channels;
        if (!pa_sample_spec_valid(&format) || !pa_channel_map_valid(&channelMap)) {
            result.failure = Failure::streamCreate;
            result.error = PA_ERR_INVALID;
            return result;
        }
        spec = format;
        map = channelMap;
        handler = std::move(frames);
        timeline = CaptureTimeline(format.rate);
        discontinuity.clear();
        if (!create(context, sourceName, result)) {
            discard();
            return result;
        }
        connection->waitLocked(
            [&] {
                const auto state = pa_stream_get_state(stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            std::chrono::seconds(5));
        if (pa_stream_get_state(stream) != PA_STREAM_READY) {
            result.failure = Failure::notReady;
            result.error = pa_context_errno(context) ? pa_context_errno(context) : PA_ERR_TIMEOUT;
            discard();
            return result;
        }
        wanted = true;
        return result;
    }

    // Mainloop thread: the server went away and took the stream with it.
    void lost()
    {
        if (stream && wanted)
            markDiscontinuity("a sound-server restart");
        dropStream();
    }

    // Mainloop thread, after reconnecting: the capture goes on where it can
    // (the same source, or the new default sink's monitor).
    void reopen(pa_context* context)
    {
        if (!wanted || stream)
            return;
        if (!followDefaultSink) {
            Result ignored;
            create(context, source, ignored);
            return;
        }
        source.clear(); // bindMonitor then opens on the current monitor
        queryDefaultMonitor(context);
    }

    // Mainloop thread: the default sink may have changed; move to its monitor.
    void followDefault(pa_context* context)
    {
        if (followDefaultSink && stream)
            queryDefaultMonitor(context);
    }

    // Mainloop thread: looks up the default sink's monitor for bindMonitor.
    void queryDefaultMonitor(pa_context* context)
    {
        auto* op = pa_context_get_server_info(
            context,
            [](pa_context* c, const pa_server_info* info, void* self) {
                if (!info || !info->default_sink_name)
                    return;
                auto* op = pa_context_get_sink_info_by_name(
                    c, info->default_sink_name,
                    [](pa_context* c2, const pa_sink_info* sink, int eol, void* self2) {
                        if (eol == 0 && sink && sink->monitor_source_name)
                            static_cast<State*>(self2)->bindMonitor(c2, sink->monitor_source_name);
                    },
                    self);
                if (op)
                    pa_operation_unref(op);
            },
            this);
        if (op)
            pa_operation_unref(op);
    }

    // Mainloop thread: reopens on `monitor` after a reconnect, or moves the
    // open stream there when the default sink changed.
    void bindMonitor(pa_context* context, const std::string& monitor)
    {
        if (!followDefaultSink)
            return;
        if (!stream) {
            if (wanted) {
                Result ignored;
                create(context, monitor, ignored);
            }
            return;
        }
        if (source == monitor)
            return;
        source = monitor;
        auto* move = pa_context_move_source_output_by_name(context, pa_stream_get_index(stream), monitor.c_str(),
                                                           [](pa_context*, int, void*) {}, nullptr);
        if (move)
            pa_operation_unref(move);
    }

    void dropStream()
    {
        if (!stream)
            return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    void discard()
    {
        dropStream();
        handler = nullptr;
        followDefaultSink = false;
        wanted = false;
    }

    static void changed(pa_stream*, void* self)
    {
        pa_threaded_mainloop_signal(static_cast<State*>(self)->connection->mainloop(), 0);
    }
};

PulseRecordStream::PulseRecordStream(std::string server, std::string threadName)
    : state_(std::make_unique<State>())
{
    PulseConnection::Handlers handlers;
    handlers.subscribe = PA_SUBSCRIPTION_MASK_SERVER;
    handlers.onLost = [state = state_.get()] { state->lost(); };
    handlers.onReady = [state = state_.get()](pa_context* context) { state->reopen(context); };
    handlers.onEvent = [state = state_.get()](pa_context* context, pa_subscription_event_type_t type, uint32_t) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
            state->followDefault(context);
    };
    state_->label = threadName;
    connection_ = std::make_unique<PulseConnection>("Ostrel capture", std::move(server), std::move(threadName),
                                                    std::move(handlers));
    state_->connection = connection_.get();
}

PulseRecordStream::~PulseRecordStream()
{
    close();
    connection_.reset();
}

std::string PulseRecordStream::errorText(int error)
{
    const char* text = pa_strerror(error);
    return text ? text : "unknown error";
}

PulseRecordStream::Result PulseRecordStream::openSource(const std::string& source, int rate, FrameHandler handler)
{
    Result result;
    connection_->withLock([&](pa_context* context) {
        if (!context) {
            result = {Failure::noConnection, connection_->lastError() ? connection_->lastError() : PA_ERR_CONNECTIONREFUSED};
            return;
        }
        std::string name = source;
        if (name.empty()) {
            ServerDefaults found;
            const bool ok = connection_->awaitLocked(pa_context_get_server_info(context, &readServer, &found));
            if (!ok || found.source.empty()) {
                result = {Failure::noSource, PA_ERR_NOENTITY};
                return;
            }
            name = found.source;
        }
        SourceFacts facts;
        connection_->awaitLocked(pa_context_get_source_info_by_name(context, name.c_str(), &readSource, &facts));
        if (!facts.found || facts.monitor) {
            result = {Failure::noSource, PA_ERR_NOENTITY};
            return;
        }
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(rate), facts.map.channels};
        pa_channel_map map = facts.map;
        state_->followDefaultSink = false;
        result = state_->open(context, spec, map, facts.name, std::move(handler));
    });
    return result;
}

PulseRecordStream::Result PulseRecordStream::openDefaultSinkMonitor(int rate, int channels, FrameHandler handler)
{
    Result result;
    connection_->withLock([&](pa_context* context) {
        if (!context) {
            result = {Failure::noConnection, connection_->lastError() ? connection_->lastError() : PA_ERR_CONNECTIONREFUSED};
            return;
        }
        ServerDefaults found;
        connection_->awaitLocked(pa_context_get_server_info(context, &readServer, &found));
        if (found.sink.empty()) {
            result = {Failure::noSource, PA_ERR_NOENTITY};
            return;
        }
        // The monitor's name comes from the sink, never from a guessed suffix.
        SinkFacts sink;
        connection_->awaitLocked(pa_context_get_sink_info_by_name(context, found.sink.c_str(), &readSink, &sink));
        if (!sink.found || sink.monitor.empty()) {
            result = {Failure::noMonitor, PA_ERR_NOENTITY};
            return;
        }
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(rate), uint8_t(channels)};
        pa_channel_map map;
        pa_channel_map_init_auto(&map, uint8_t(channels), PA_CHANNEL_MAP_DEFAULT);
        state_->followDefaultSink = true;
        result = state_->open(context, spec, map, sink.monitor, std::move(handler));
    });
    return result;
}

void PulseRecordStream::close()
{
    connection_->withLock([&](pa_context*) {
        state_->discard();
    });
}

bool PulseRecordStream::isOpen()
{
    bool open = false;
    connection_->withLock([&](pa_context*) {
        open = state_->stream && pa_stream_get_state(state_->stream) == PA_STREAM_READY;
    });
    return open;
}

} // namespace ostrel
