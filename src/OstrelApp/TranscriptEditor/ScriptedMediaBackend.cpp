/*
 * Records each play, pause and seek call as text for takeCalls(), and holds position, duration,
 * end and failure reports as closures until release() runs them against the listener that is set
 * at that moment.
 */
#include "OstrelApp/TranscriptEditor/ScriptedMediaBackend.hpp"

namespace ostrel {

void ScriptedMediaBackend::setListener(MediaBackendListener* listener) { listener_ = listener; }

// Only openedFile() reads this; opening is not recorded among the calls.
void ScriptedMediaBackend::open(const std::filesystem::path& file) { opened_ = file; }

void ScriptedMediaBackend::play() { calls_.emplace_back("play"); }

void ScriptedMediaBackend::pause() { calls_.emplace_back("pause"); }

void ScriptedMediaBackend::seek(std::int64_t milliseconds) { calls_.push_back("seek:" + std::to_string(milliseconds)); }

void ScriptedMediaBackend::queuePosition(double seconds)
{
    queued_.emplace_back([seconds](MediaBackendListener& l) { l.positionReported(seconds); });
}

void ScriptedMediaBackend::queueDuration(double seconds)
{
    queued_.emplace_back([seconds](MediaBackendListener& l) { l.durationReported(seconds); });
}

void ScriptedMediaBackend::queueEnd()
{
    queued_.emplace_back([](MediaBackendListener& l) { l.endReached(); });
}

void ScriptedMediaBackend::queueFailure()
{
    queued_.emplace_back([](MediaBackendListener& l) { l.failed(); });
}

int ScriptedMediaBackend::release()
{
    // Moving the queue out first means an event queued while the loop delivers lands in the
    // emptied queue and waits for the next release().
    auto events = std::move(queued_);
    queued_.clear();
    int delivered = 0;
    // Without a listener every event is dropped and none is counted, so release() answers 0 and
    // the queue still ends up empty.
    for (auto& event : events)
        if (listener_) {
            event(*listener_);
            ++delivered;
        }
    return delivered;
}

std::string ScriptedMediaBackend::takeCalls()
{
    std::string out;
    // Joined with single spaces: play then a seek to 1500 gives "play seek:1500".
    for (const auto& call : calls_)
        out += (out.empty() ? "" : " ") + call;
    calls_.clear();
    return out;
}

} // namespace ostrel
