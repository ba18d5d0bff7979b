#include "OstrelCapture/Session/ActiveSession.hpp"

#include "OstrelCapture/Session/RingBuffer.hpp"
#include "OstrelCapture/Session/StreamResampler.hpp"
#include "OstrelCapture/Sources/MicCapture.hpp"
#include "OstrelCapture/Sources/SystemTap.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <stop_token>
#include <thread>

namespace ostrel {

// One track: its mode and ring (one lock), its queue from the source's
// thread, and the consumer thread that owns the recorder.
struct ActiveSession::Track {
    Track(std::filesystem::path file, TrackRecorder& writer, int64_t capacity, uint32_t bitrate)
        : url(std::move(file)), recorder(writer), ring(capacity), bitrateBps(bitrate)
    {
    }

    const std::filesystem::path url;
    TrackRecorder& recorder;

    std::mutex modeLock; // guards ring and streaming
    RingBuffer ring;
    bool streaming = false;

    std::mutex queueLock; // guards chunks and closed
    std::condition_variable_any queued;
    std::deque<std::vector<float>> chunks;
    bool closed = false;

    const uint32_t bitrateBps;
    std::atomic<uint64_t> consumed{0}; // chunks taken through the mode check
    std::jthread consumer;

    void push(std::vector<float> chunk)
    {
        {
            std::lock_guard guard(queueLock);
            if (closed)
                return;
            chunks.push_back(std::move(chunk));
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
    std::optional<std::vector<float>> pop(std::stop_token stop)
    {
        std::unique_lock lock(queueLock);
        queued.wait(lock, stop, [&] { return !chunks.empty() || closed; });
        if (stop.stop_requested() || chunks.empty())
            return std::nullopt;
        auto chunk = std::move(chunks.front());
        chunks.pop_front();
        return chunk;
    }

    void consume(std::stop_token stop)
    {
        const auto name = url.filename().string();
        bool started = false;
        int64_t written = 0;
        int64_t streamed = 0;
        while (auto chunk = pop(stop)) {
            {
                // Reading the mode and appending to the ring under one lock is
                // what keeps every sample exactly once across the switch.
                std::lock_guard guard(modeLock);
                if (!streaming) {
                    ring.append(*chunk);
                    consumed.fetch_add(1);
                    continue;
                }
            }
            if (!started) {
                try {
                    recorder.start(url, sampleRate, bitrateBps);
                    ostrelLog("capture: recorder started for " + name);
                } catch (const std::exception& error) {
                    // No retry: the recorder drops every write, the track has no file.
                    ostrelLog("capture: recorder START FAILED for " + name + ": " + error.what());
                }
                std::vector<float> preRoll;
                {
                    std::lock_guard guard(modeLock);
                    preRoll = ring.snapshot();
                    ring.reset();
                }
                if (!preRoll.empty()) {
                    recorder.write(preRoll);
                    written += int64_t(preRoll.size());
                }
                started = true;
            }
            recorder.write(*chunk);
            written += int64_t(chunk->size());
            ++streamed;
            consumed.fetch_add(1);
        }
        const auto rate = std::max<int64_t>(int64_t(sampleRate), 1);
        ostrelLog("capture: consumer " + name + " ended - wrote " + std::to_string(written) + " samples (~"
                  + std::to_string(written / rate) + "s) in " + std::to_string(streamed) + " streamed chunks");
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
      resampling_(std::make_shared<Resampling>())
{
    namespace fs = std::filesystem;
    const auto sessions = cachesDir / "sessions";
    const auto folder = sessions / id_;
    std::error_code error;
    fs::create_directories(folder, error);
    // Private audio: the folders are the owner's only.
    fs::permissions(sessions, fs::perms::owner_all, fs::perm_options::replace, error);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    micURL_ = folder / "mic.m4a";
    systemURL_ = folder / "system.m4a";
    micTrack_ = std::make_unique<Track>(micURL_, *parts_.micRecorder, preRollCapacity_, bitrateBps_);
    systemTrack_ = std::make_unique<Track>(systemURL_, *parts_.systemRecorder, preRollCapacity_, bitrateBps_);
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
    parts_.mic->setOnSamples([mic, delivered = std::make_shared<uint64_t>(0)](std::vector<float> chunk) {
        if ((*delivered)++ == 0)
            ostrelLog("capture: mic is delivering (" + std::to_string(chunk.size()) + " samples/buffer)");
        mic->push(std::move(chunk));
    });

    auto* system = systemTrack_.get();
    auto* source = parts_.system.get();
    parts_.system->setOnSamples(
        [system, source, delivered = systemDelivered_, resampling = resampling_](std::vector<float> chunk) {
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
                system->push(std::move(converted));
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

void ActiveSession::switchToDisk()
{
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
    stopSources();
    // The sources are stopped: the converter's tail is the last of the track.
    if (resampling_->resampler) {
        auto tail = resampling_->resampler->flush();
        if (!tail.empty())
            systemTrack_->push(std::move(tail));
    }
    micTrack_->join(false);
    systemTrack_->join(false);
    Tracks tracks;
    tracks.mic = parts_.micRecorder->finish();
    tracks.system = parts_.systemRecorder->finish();
    return tracks;
}

void ActiveSession::teardownCapture()
{
    stopSources();
    micTrack_->join(true);
    systemTrack_->join(true);
}

} // namespace ostrel
