/*
 * Keeps the current state, applies events through RecordingMachine::next, and calls the observers
 * in token order after each applied change.
 */
#include "OstrelCore/Capture/RecordingStateMachine.hpp"

#include "OstrelCore/Capture/RecordingMachine.hpp"

namespace ostrel {

bool RecordingStateMachine::handle(RecordingEvent event)
{
    const auto next = RecordingMachine::next(state_, event);
    if (!next)
        return false;
    // The state is stored before the observers run, so an observer that reads state() sees the new
    // value.
    state_ = *next;
    // A copy: an observer may subscribe or unsubscribe while being told.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers)
        observer(*next);
    return true;
}

int RecordingStateMachine::subscribe(Observer observer)
{
    // Tokens start at 1 and only increase. A token is never reused, so unsubscribing a stale token
    // erases nothing.
    const int token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void RecordingStateMachine::unsubscribe(int token) { observers_.erase(token); }

} // namespace ostrel
