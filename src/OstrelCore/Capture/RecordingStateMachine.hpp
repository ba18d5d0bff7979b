// Holds the current recording state and tells subscribers about each change.
// One per application, owned by the capture coordinator; used from the main
// thread only, so it has no lock.
#pragma once

#include "OstrelCore/Capture/RecordingState.hpp"

#include <functional>
#include <map>

namespace ostrel {

class RecordingStateMachine {
public:
    using Observer = std::function<void(RecordingState newState)>;

    RecordingStateMachine() = default;

    RecordingState state() const { return state_; }
    // Applies the event when the table has a row for it (observers hear the
    // new state, true); otherwise changes and publishes nothing (false).
    bool handle(RecordingEvent event);

    // Observers hear every applied change, not the current state on subscribing.
    int subscribe(Observer observer);
    void unsubscribe(int token);

private:
    RecordingState state_ = RecordingState::idle;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
};

} // namespace ostrel
