// The editor's audio player: position, duration and playing flag over one
// media back-end, on the main thread. Each back-end event is applied as its
// own main-executor task, so it lands after the work running at that moment.
#pragma once

#include "OstrelApp/TranscriptEditor/MediaBackend.hpp"
#include "OstrelApp/Observable.hpp"

#include <filesystem>
#include <memory>

namespace ostrel {

class Executor;

class TranscriptPlayer final : private MediaBackendListener {
public:
    // Opens `audio` on the back-end; never fails (an unplayable file gives a
    // player whose duration stays 0).
    TranscriptPlayer(std::shared_ptr<MediaBackend> backend, const std::filesystem::path& audio, Executor& main);
    // Tears down, so queued tasks and late back-end events find nothing.
    ~TranscriptPlayer() override;
    TranscriptPlayer(const TranscriptPlayer&) = delete;
    TranscriptPlayer& operator=(const TranscriptPlayer&) = delete;

    // Views read and observe these; only the player assigns them.
    const Observable<double>& currentTime() const { return currentTime_; }
    Observable<double>& currentTime() { return currentTime_; }
    const Observable<double>& duration() const { return duration_; }
    Observable<double>& duration() { return duration_; }
    const Observable<bool>& isPlaying() const { return isPlaying_; }
    Observable<bool>& isPlaying() { return isPlaying_; }

    // Clamps to the duration once known, then to 0 (also NaN and infinities);
    // the position moves at once, before the back-end is asked.
    void seek(double seconds);
    // From within 0.05 s of the end it starts again from 0.
    void play();
    void playPause();
    // The replica row's path: seek, start, playing; no restart rule.
    void playFrom(double seconds);
    // Pauses and stops every back-end event; harmless twice.
    void teardown();

private:
    void positionReported(double seconds) override;
    void durationReported(double seconds) override;
    void endReached() override;
    void failed() override;
    template <class F>
    void later(F step);

    std::shared_ptr<MediaBackend> backend_;
    Executor& main_;
    // Tasks hold it weakly; teardown drops it.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    bool failed_ = false;
    Observable<double> currentTime_{0.0};
    Observable<double> duration_{0.0};
    Observable<bool> isPlaying_{false};
};

} // namespace ostrel
