/*
 * Converts lifecycle states and events to their case names and back. The reverse lookups scan
 * allRecordingStates and allRecordingEvents and compare each name() with the text.
 */
#include "OstrelCore/Capture/RecordingState.hpp"

namespace ostrel {

std::string_view name(RecordingState state)
{
    // Every enumerator has a case. The "?" after the switch is reached only for a value outside
    // the enumeration, such as one cast from an integer.
    switch (state) {
    case RecordingState::idle: return "idle";
    case RecordingState::preRoll: return "preRoll";
    case RecordingState::recording: return "recording";
    case RecordingState::windDown: return "windDown";
    case RecordingState::recordingManual: return "recordingManual";
    case RecordingState::finishing: return "finishing";
    }
    return "?";
}

std::string_view name(RecordingEvent event)
{
    switch (event) {
    case RecordingEvent::detected: return "detected";
    case RecordingEvent::userConfirm: return "userConfirm";
    case RecordingEvent::userSkipOrTimeout: return "userSkipOrTimeout";
    case RecordingEvent::userStartManual: return "userStartManual";
    case RecordingEvent::inputQuiet: return "inputQuiet";
    case RecordingEvent::userStop: return "userStop";
    case RecordingEvent::watchdogExpired: return "watchdogExpired";
    case RecordingEvent::userContinue: return "userContinue";
    case RecordingEvent::inputActiveAgain: return "inputActiveAgain";
    case RecordingEvent::fileFinalized: return "fileFinalized";
    }
    return "?";
}

// Matching is exact and case-sensitive: "preRoll" gives preRoll, while "preroll" or "?" gives
// nothing. A state left out of allRecordingStates could never be found by name.
std::optional<RecordingState> recordingStateNamed(std::string_view text)
{
    for (auto state : allRecordingStates)
        if (name(state) == text)
            return state;
    return std::nullopt;
}

// Same as for states: "userStop" matches, "UserStop" does not.
std::optional<RecordingEvent> recordingEventNamed(std::string_view text)
{
    for (auto event : allRecordingEvents)
        if (name(event) == text)
            return event;
    return std::nullopt;
}

} // namespace ostrel
