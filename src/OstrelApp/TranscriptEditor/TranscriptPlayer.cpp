/*
 * Wraps a media back-end as three observables driven on the main thread. User calls (seek, play,
 * playFrom) update the observables at once and forward to the back-end; back-end events come in
 * through the listener methods and are re-posted onto the main executor by later(). alive_ is the
 * shared token: later() captures it weakly and teardown() resets it, so tasks posted before
 * teardown become no-ops and none are posted after.
 */
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"

#include "OstrelCore/Concurrency/Executor.hpp"

#include <cmath>
#include <cstdint>

namespace ostrel {
namespace {

// Whole milliseconds without an out-of-range conversion.
std::int64_t milliseconds(double seconds)
{
    const double ms = seconds * 1000.0;
    // 9.0e18 sits below INT64_MAX (about 9.22e18), so llround never gets a value it cannot
    // represent; 2.5 s gives 2500 ms.
    if (ms >= 9.0e18)
        return INT64_MAX;
    return std::llround(ms);
}

constexpr double restartMargin = 0.05;

} // namespace

TranscriptPlayer::TranscriptPlayer(std::shared_ptr<MediaBackend> backend, const std::filesystem::path& audio,
                                   Executor& main)
    : backend_(std::move(backend)), main_(main)
{
    backend_->setListener(this);
    backend_->open(audio);
}

TranscriptPlayer::~TranscriptPlayer() { teardown(); }

void TranscriptPlayer::seek(double seconds)
{
    double t = seconds;
    // With duration 120, seek(150) gives 120 and seek(-3) gives 0; while the duration is still 0
    // only the lower bound applies.
    if (duration_.get() > 0 && t > duration_.get())
        t = duration_.get();
    // currentTime is always finite, so infinities go to 0 as NaN does.
    if (!(t >= 0) || !std::isfinite(t))
        t = 0;
    currentTime_.set(t);
    backend_->seek(milliseconds(t));
}

void TranscriptPlayer::play()
{
    // With duration 60, a position of 59.96 restarts from 0 while 59.9 plays on; with duration 0
    // there is never a restart.
    if (duration_.get() > 0 && currentTime_.get() >= duration_.get() - restartMargin)
        seek(0);
    backend_->play();
    isPlaying_.set(true);
}

void TranscriptPlayer::playPause()
{
    if (isPlaying_.get()) {
        backend_->pause();
        isPlaying_.set(false);
    } else {
        play();
    }
}

void TranscriptPlayer::playFrom(double seconds)
{
    seek(seconds);
    backend_->play();
    isPlaying_.set(true);
}

void TranscriptPlayer::teardown()
{
    backend_->pause();
    isPlaying_.set(false);
    // alive_ guards a second call: the listener is cleared and the token reset only once, though
    // pause runs every time.
    if (alive_) {
        backend_->setListener(nullptr);
        alive_.reset();
    }
}

template <class F>
void TranscriptPlayer::later(F step)
{
    if (!alive_)
        return;
    main_.post([token = std::weak_ptr<char>(alive_), step = std::move(step)] {
        // The token dies with teardown, which the destructor runs, so a live
        // token means `this` is still here (both on the main thread).
        if (token.lock())
            step();
    });
}

void TranscriptPlayer::positionReported(double seconds)
{
    later([this, seconds] {
        if (std::isfinite(seconds))
            currentTime_.set(seconds);
    });
}

void TranscriptPlayer::durationReported(double seconds)
{
    later([this, seconds] {
        // Only the first positive finite duration is kept, and none once a failure has been
        // applied; later reports never replace it.
        if (!failed_ && duration_.get() == 0 && std::isfinite(seconds) && seconds > 0)
            duration_.set(seconds);
    });
}

void TranscriptPlayer::endReached()
{
    later([this] { isPlaying_.set(false); });
}

void TranscriptPlayer::failed()
{
    later([this] { failed_ = true; });
}

} // namespace ostrel
