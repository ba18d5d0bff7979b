#include "OstrelCapture/Session/ActiveSession.hpp"

#include "OstrelCapture/Session/RingBuffer.hpp"
#include "OstrelCapture/SessionRecovery.hpp"
#include "OstrelCapture/Session/StreamResampler.hpp"
#include "OstrelCapture/Sources/MicCapture.hpp"
#include "OstrelCapture/Sources/SystemTap.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <stop_token>
#include <thread>

namespace ostrel {

namespace {

using Nanos = std::chrono::nanoseconds;

Nanos samplesToNanos(int64_t samples)
{
    return Nanos(std::llround(double(samples) * 1e9 / ActiveSession::sampleRate));
}

int64_t nanosToSamples(Nanos time)
{
    return std::llround(std::chrono::duration<double>(time).count() * ActiveSession::sampleRate);
}

} // namespace

// The common start of both track files, on the sources' own capture clock:
// each source's origin (when its sample 0 was captured, as its latest
// report has it) and the switch.
struct ActiveSession::Alignment {
    std::mutex lock;
    std::condition_variable_any changed;
    std::optional<Nanos> origin[2]; // mic, system
    std::optional<Nanos> reached[2]; // capture time just after each source's newest sample
    std::optional<Nanos> switchedAt;
    int64_t preRollCapacity = 0;
    std::optional<Nanos> start; // decided once, by whichever track asks first

    void report(int which, Nanos capturedAt, int64_t index, int64_t count)
    {
        {
            std::lock_guard guard(lock);
            origin[which] = capturedAt - samplesToNanos(index);
            reached[which] = capturedAt + samplesToNanos(count);
        }
        changed.notify_all();
    }

    // Waits (bounded) until every source that has delivered timed audio has
    // reached the furthest instant either had reached when this was called.
    void awaitCatchUp(std::chrono::milliseconds bound)
    {
        std::unique_lock guard(lock);
        std::optional<Nanos> target;
        for (const auto& end : reached)
            if (end)
                target = std::max(target.value_or(*end), *end);
        if (!target)
            return;
        changed.wait_for(guard, bound, [&] {
            for (const auto& end : reached)
                if (end && *end < *target)
                    return false;
            return true;
        });
    }

    std::optional<Nanos> originOf(int which)
    {
        std::lock_guard guard(lock);
        return origin[which];
    }

    // The instant both tracks start at, decided once so that both use the
    // same one: after both sources have delivered (bounded) and their
    // reports had time to settle, the later of (switch − pre-roll) and the
    // sources' start.
    Nanos commonStart(std::stop_token stop)
    {
        std::unique_lock guard(lock);
        changed.wait_for(guard, stop, alignmentWait, [&] { return start || (origin[0] && origin[1]); });
        if (!start && origin[0] && origin[1]) {
            const auto settled = std::max(*origin[0], *origin[1]) + settleTime;
            const auto now = Nanos(std::chrono::steady_clock::now().time_since_epoch());
            if (settled > now)
                changed.wait_for(guard, stop, settled - now, [&] { return start.has_value(); });
        }
        if (start)
            return *start;
        std::optional<Nanos> earliest, latest;
        for (const auto& first : origin) {
            if (first) {
                earliest = std::min(earliest.value_or(*first), *first);
                latest = std::max(latest.value_or(*first), *first);
            }
        }
        Nanos chosen = switchedAt.value_or(Nanos::min()) - samplesToNanos(preRollCapacity);
        if (earliest)
            chosen = std::max(chosen, *latest - *earliest <= longestStartTrim ? *latest : *earliest);
        start = chosen;
        guard.unlock();
        changed.notify_all();
        return chosen;
    }
};

// One track: its mode and ring (one lock), its queue from the source's
// thread, and the consumer thread that owns the recorder.
struct ActiveSession::Track {
    struct Chunk {
        std::vector<float> samples;
        int64_t index = 0; // of its first sample in the source's stream
        bool timed = false; // the source reported when it was captured
    };

    Track(int which, std::filesystem::path file, TrackRecorder& writer, int64_t capacity, uint32_t bitrate,
          Alignment& align, const TrackReported& reported)
        : source(which), path(std::move(file)), recorder(writer), ring(capacity + alignmentSlack),
          preRollCapacity(capacity), bitrateBps(bitrate), alignment(align), onReport(reported)
    {
    }

    const int source; // 0 = mic, 1 = system
    int64_t delivered = 0; // samples pushed so far (the source's thread only)

    const std::filesystem::path path;
    TrackRecorder& recorder;

    std::mutex modeLock; // guards ring, ringEnd and streaming
    RingBuffer ring;
    std::optional<int64_t> ringEnd; // index just after the ring's newest sample, when timed
    bool streaming = false;
    const int64_t preRollCapacity;

    std::mutex queueLock; // guards chunks and closed
    std::condition_variable_any queued;
    std::deque<Chunk> chunks;
    bool closed = false;
    std::optional<int64_t> limit; // the common end, as an index of this track's source

    const uint32_t bitrateBps;
    Alignment& alignment;
    const TrackReported& onReport; // the session's, set before the consumer starts
    std::atomic<bool> failed{false}; // the track lost audio
    TrackLoss failure; // why; written once, by whoever set `failed`, read after the consumer is joined
    std::atomic<uint64_t> consumed{0}; // chunks taken through the mode check
    std::jthread consumer;

    void report(TrackReport::Kind kind, const TrackLoss& reason = {})
    {
        if (!onReport)
            return;
        try {
            onReport({source == 0 ? TrackReport::Track::mic : TrackReport::Track::system, kind, reason});
        } catch (const std::exception& error) {
            // Nothing may leave the consumer thread; the track's own marks still hold.
            ostrelLog(std::string("capture: reporting on the track failed: ") + error.what());
        }
    }

    // Marks the track as having lost audio and tells the session's owner, once.
    void lostAudio(const TrackLoss& reason, TrackReport::Kind kind)
    {
        if (failed.exchange(true))
            return;
        failure = reason;
        report(kind, reason);
    }

    // A failed write shows at once: the log line and the owner's report come
    // with the write that failed, not when the recording ends.
    void checkRecorder()
    {
        if (failed.load())
            return;
        if (const auto reason = recorder.failure()) {
            ostrelLog("capture: recorder WRITE FAILED for " + path.filename().string() + ": " + reason->detail);
            lostAudio(*reason, TrackReport::Kind::lostAudio);
        }
    }

    // On the source's thread.
    void push(std::vector<float> samples, CaptureSource::CaptureTime at)
    {
        const int64_t index = delivered;
        delivered += int64_t(samples.size());
        if (at)
            alignment.report(source, *at, index, int64_t(samples.size()));
        {
            std::lock_guard guard(queueLock);
            if (closed)
                return;
            chunks.push_back({std::move(samples), index, at.has_value()});
        }
        queued.notify_one();
    }

    void close()
    {
        {
            std::lock_guard guard(queueLock);
            closed = true;
        }
        queued.notify_all();
    }

    // Next chunk in arrival order; nothing once closed and drained, or at once
    // when cancelled (queued chunks are then dropped).
    std::optional<Chunk> pop(std::stop_token stop)
    {
        std::unique_lock lock(queueLock);
        queued.wait(lock, stop, [&] { return !chunks.empty() || closed; });
        if (stop.stop_requested() || chunks.empty())
            return std::nullopt;
        auto chunk = std::move(chunks.front());
        chunks.pop_front();
        return chunk;
    }

    // The file's head: the ring's content and the first live chunk, cut or
    // led by silence so that it starts at the common start. Without capture
    // times, the last preRollCapacity samples of the ring.
    std::vector<float> head(std::vector<float> preRoll, std::optional<int64_t> preRollEnd, const Chunk& chunk,
                            int64_t& toDrop, std::stop_token stop)
    {
        std::optional<int64_t> contentStart;
        if (!preRoll.empty() && preRollEnd)
            contentStart = *preRollEnd - int64_t(preRoll.size());
        else if (preRoll.empty() && chunk.timed)
            contentStart = chunk.index;
        if (!contentStart) {
            if (int64_t(preRoll.size()) > preRollCapacity)
                preRoll.erase(preRoll.begin(), preRoll.end() - preRollCapacity);
            return preRoll;
        }
        const auto start = alignment.commonStart(stop);
        const auto origin = alignment.originOf(source);
        if (!origin)
            return preRoll;
        const int64_t lead = nanosToSamples(*origin - start) + *contentStart;
        if (lead > 0) {
            preRoll.insert(preRoll.begin(), size_t(lead), 0.0f);
            return preRoll;
        }
        toDrop = -lead;
        const auto cut = std::min<int64_t>(toDrop, int64_t(preRoll.size()));
        preRoll.erase(preRoll.begin(), preRoll.begin() + cut);
        toDrop -= cut;
        return preRoll;
    }

    void consume(std::stop_token stop)
    {
        const auto name = path.filename().string();
        bool started = false;
        int64_t written = 0;
        int64_t streamed = 0;
        int64_t toDrop = 0; // samples before the common start still to skip
        std::deque<std::vector<float>> tail; // timed live audio not yet written
        int64_t held = 0;
        std::optional<int64_t> tailEnd; // source index just after the tail
        while (auto chunk = pop(stop)) {
            {
                // Reading the mode and appending to the ring under one lock is
                // what keeps every sample exactly once across the switch.
                std::lock_guard guard(modeLock);
                if (!streaming) {
                    ring.append(chunk->samples);
                    if (chunk->timed)
                        ringEnd = chunk->index + int64_t(chunk->samples.size());
                    consumed.fetch_add(1);
                    continue;
                }
            }
            if (!started) {
                try {
                    recorder.start(path, sampleRate, bitrateBps);
                    ostrelLog("capture: recorder started for " + name);
                    report(TrackReport::Kind::opened);
                } catch (const std::exception& error) {
                    // No retry: the recorder drops every write, the track has no file.
                    ostrelLog("capture: recorder START FAILED for " + name + ": " + error.what());
                    lostAudio(TrackLoss::of(error), TrackReport::Kind::notOpened);
                }
                std::vector<float> preRoll;
                std::optional<int64_t> preRollEnd;
                {
                    std::lock_guard guard(modeLock);
                    preRoll = ring.snapshot();
                    preRollEnd = ringEnd;
                    ring.reset();
                }
                preRoll = head(std::move(preRoll), preRollEnd, *chunk, toDrop, stop);
                if (!preRoll.empty()) {
                    recorder.write(preRoll);
                    checkRecorder();
                    written += int64_t(preRoll.size());
                }
                started = true;
            }
            auto& samples = chunk->samples;
            if (toDrop > 0) {
                const auto cut = std::min<int64_t>(toDrop, int64_t(samples.size()));
                samples.erase(samples.begin(), samples.begin() + cut);
                toDrop -= cut;
            }
            if (chunk->timed) {
                // Timed audio waits a little before it is written, so that
                // the end can still be cut to the other track's end.
                tailEnd = chunk->index + int64_t(chunk->samples.size());
                held += int64_t(samples.size());
                tail.push_back(std::move(samples));
                while (!tail.empty() && held - int64_t(tail.front().size()) >= endHoldback) {
                    held -= int64_t(tail.front().size());
                    written += writeOut(tail.front());
                    tail.pop_front();
                }
            } else {
                written += writeOut(samples);
            }
            ++streamed;
            consumed.fetch_add(1);
        }
        if (const auto limit = endLimit(); limit && tailEnd) {
            for (auto excess = *tailEnd - *limit; excess > 0 && !tail.empty();) {
                const auto cut = std::min<int64_t>(excess, int64_t(tail.back().size()));
                tail.back().resize(tail.back().size() - size_t(cut));
                excess -= cut;
                if (tail.back().empty())
                    tail.pop_back();
            }
        }
        for (const auto& samples : tail)
            written += writeOut(samples);
        const auto rate = std::max<int64_t>(int64_t(sampleRate), 1);
        ostrelLog("capture: consumer " + name + " ended - wrote " + std::to_string(written) + " samples (~"
                  + std::to_string(written / rate) + "s) in " + std::to_string(streamed) + " streamed chunks");
    }

    int64_t writeOut(const std::vector<float>& samples)
    {
        if (!samples.empty()) {
            recorder.write(samples);
            checkRecorder();
        }
        return int64_t(samples.size());
    }

    // Where the track ends (source index), once stopAndCloseRecorders knows.
    std::optional<int64_t> endLimit()
    {
        std::lock_guard guard(queueLock);
        return limit;
    }

    void startConsumer(const char* threadName)
    {
        consumer = std::jthread([this, threadName](std::stop_token stop) {
            pthread_setname_np(pthread_self(), threadName);
            consume(stop);
        });
    }

    void join(bool cancel)
    {
        close();
        if (!consumer.joinable())
            return;
        if (cancel)
            consumer.request_stop();
        consumer.join();
    }
};

// The system handler's resampler, made at the first block from the rate the
// source reports then. Touched by the source's thread, and once the source
// has stopped by the thread that flushes it.
struct ActiveSession::Resampling {
    std::unique_ptr<StreamResampler> resampler;
};

ActiveSession::Parts ActiveSession::Parts::live()
{
    Parts parts;
    parts.mic = std::make_unique<MicCapture>();
    parts.system = std::make_unique<SystemTap>();
    parts.micRecorder = std::make_unique<AacTrackRecorder>();
    parts.systemRecorder = std::make_unique<AacTrackRecorder>();
    return parts;
}

uint32_t ActiveSession::bitrateBpsFor(int64_t kbps)
{
    return uint32_t(std::clamp<int64_t>(kbps, 8, 512) * 1000);
}

int64_t ActiveSession::preRollCapacityFor(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return int64_t(std::min<double>(seconds, double(maxPreRollSeconds)) * sampleRate);
}

ActiveSession::ActiveSession(std::string id, std::chrono::system_clock::time_point createdAt, int64_t preRollCapacity,
                             const std::filesystem::path& cachesDir, int64_t bitrateKbps, Parts parts)
    : id_(std::move(id)),
      createdAt_(createdAt),
      bitrateKbps_(bitrateKbps),
      bitrateBps_(bitrateBpsFor(bitrateKbps)),
      preRollCapacity_(std::clamp<int64_t>(preRollCapacity, 0, int64_t(maxPreRollSeconds * sampleRate))),
      parts_(std::move(parts)),
      systemDelivered_(std::make_shared<std::atomic<uint64_t>>(0)),
      resampling_(std::make_shared<Resampling>()),
      alignment_(std::make_shared<Alignment>())
{
    alignment_->preRollCapacity = preRollCapacity_;
    namespace fs = std::filesystem;
    const auto sessions = cachesDir / "sessions";
    const auto folder = sessions / id_;
    std::error_code error;
    fs::create_directories(folder, error);
    // Private audio: the folders are the owner's only.
    fs::permissions(sessions, fs::perms::owner_all, fs::perm_options::replace, error);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    // Held while this session lives: a crash releases it, and the next start
    // recovers the folder. Without it a later recovery could take a live
    // recording, so a failure is logged.
    ownerLock_ = SessionRecovery::own(folder);
    if (ownerLock_.get() < 0)
        ostrelLog("capture: temporary session " + id_ + " has no owner lock: " + std::strerror(errno));
    micPath_ = folder / "mic.m4a";
    systemPath_ = folder / "system.m4a";
    micTrack_ = std::make_unique<Track>(0, micPath_, *parts_.micRecorder, preRollCapacity_, bitrateBps_, *alignment_,
                                        onTrackReport_);
    systemTrack_ = std::make_unique<Track>(1, systemPath_, *parts_.systemRecorder, preRollCapacity_, bitrateBps_,
                                           *alignment_, onTrackReport_);
}

ActiveSession::~ActiveSession()
{
    teardownCapture();
}

void ActiveSession::startCapture(const std::optional<std::string>& micDeviceID)
{
    if (started_)
        return;
    started_ = true;

    auto* mic = micTrack_.get();
    parts_.mic->setOnSamples([mic, delivered = std::make_shared<uint64_t>(0)](std::vector<float> chunk,
                                                                              CaptureSource::CaptureTime at) {
        if ((*delivered)++ == 0)
            ostrelLog("capture: mic is delivering (" + std::to_string(chunk.size()) + " samples/buffer)");
        mic->push(std::move(chunk), at);
    });

    auto* system = systemTrack_.get();
    auto* source = parts_.system.get();
    parts_.system->setOnSamples(
        [system, source, delivered = systemDelivered_, resampling = resampling_](std::vector<float> chunk,
                                                                                 CaptureSource::CaptureTime at) {
            if (carriesSound(chunk))
                delivered->fetch_add(1);
            if (!resampling->resampler) {
                const double reported = source->sampleRate();
                const double rate = reported > 0 ? reported : 48000;
                resampling->resampler = std::make_unique<StreamResampler>(rate, sampleRate);
                ostrelLog("capture: first system-tap buffer (rate=" + std::to_string(std::lround(rate))
                          + " Hz) - tap is delivering");
            }
            auto converted = resampling->resampler->process(chunk);
            if (!converted.empty())
                system->push(std::move(converted), at);
        });

    parts_.mic->start(micDeviceID);
    parts_.system->start(std::nullopt);
    micTrack_->startConsumer("capture.mic");
    systemTrack_->startConsumer("capture.system");
}

uint64_t ActiveSession::chunksConsumed() const
{
    return micTrack_->consumed.load() + systemTrack_->consumed.load();
}

bool ActiveSession::carriesSound(std::span<const float> block)
{
    return std::any_of(block.begin(), block.end(), [](float x) { return std::fabs(x) > audibleFloor; });
}

void ActiveSession::switchToDisk()
{
    {
        std::lock_guard guard(alignment_->lock);
        alignment_->switchedAt = std::chrono::steady_clock::now().time_since_epoch();
    }
    for (auto* track : {micTrack_.get(), systemTrack_.get()}) {
        std::lock_guard guard(track->modeLock);
        track->streaming = true;
    }
}

void ActiveSession::stopSources()
{
    parts_.mic->stop();
    parts_.system->stop();
}

ActiveSession::Tracks ActiveSession::stopAndCloseRecorders()
{
    // Both tracks end where the shorter one does, so a source running behind
    // would cut the other's last seconds: let it deliver first.
    alignment_->awaitCatchUp(catchUpWait);
    stopSources();
    // The sources are stopped: the converter's tail is the last of the track.
    if (resampling_->resampler) {
        auto tail = resampling_->resampler->flush();
        if (!tail.empty())
            systemTrack_->push(std::move(tail), std::nullopt);
    }
    endTogether();
    micTrack_->join(false);
    systemTrack_->join(false);
    Tracks tracks;
    tracks.mic = parts_.micRecorder->finish();
    tracks.system = parts_.systemRecorder->finish();
    // Finishing writes each file's end, which can fail too.
    micTrack_->checkRecorder();
    systemTrack_->checkRecorder();
    tracks.incomplete = micTrack_->failed.load() || systemTrack_->failed.load();
    tracks.lostReason = micTrack_->failed.load() ? micTrack_->failure : systemTrack_->failure;
    return tracks;
}

// Both sources are stopped (one after the other): both tracks end where the
// first one ended, so neither is padded with silence at the end.
void ActiveSession::endTogether()
{
    const auto micOrigin = alignment_->originOf(0);
    const auto systemOrigin = alignment_->originOf(1);
    if (!micOrigin || !systemOrigin)
        return;
    const auto micEnd = *micOrigin + samplesToNanos(micTrack_->delivered);
    const auto systemEnd = *systemOrigin + samplesToNanos(systemTrack_->delivered);
    const auto end = std::min(micEnd, systemEnd);
    for (auto [track, origin] : {std::pair{micTrack_.get(), *micOrigin}, std::pair{systemTrack_.get(), *systemOrigin}}) {
        std::lock_guard guard(track->queueLock);
        track->limit = nanosToSamples(end - origin);
    }
}

void ActiveSession::teardownCapture()
{
    stopSources();
    micTrack_->join(true);
    systemTrack_->join(true);
}

} // namespace ostrel
