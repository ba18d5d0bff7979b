// The states of the recording lifecycle and the events that move between them.
// The capture coordinator feeds events; the shell reads the state.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ostrel {

enum class RecordingState { idle, preRoll, recording, windDown, recordingManual, finishing };

enum class RecordingEvent {
    detected,
    userConfirm,
    userSkipOrTimeout,
    userStartManual,
    inputQuiet,
    userStop,
    watchdogExpired,
    userContinue,
    inputActiveAgain,
    fileFinalized,
};

inline constexpr std::array allRecordingStates{RecordingState::idle,     RecordingState::preRoll,
                                               RecordingState::recording, RecordingState::windDown,
                                               RecordingState::recordingManual, RecordingState::finishing};
inline constexpr std::array allRecordingEvents{
    RecordingEvent::detected,        RecordingEvent::userConfirm,  RecordingEvent::userSkipOrTimeout,
    RecordingEvent::userStartManual, RecordingEvent::inputQuiet,   RecordingEvent::userStop,
    RecordingEvent::watchdogExpired, RecordingEvent::userContinue, RecordingEvent::inputActiveAgain,
    RecordingEvent::fileFinalized};

// Case names as written in code ("preRoll", "userStop").
std::string_view name(RecordingState state);
std::string_view name(RecordingEvent event);
std::optional<RecordingState> recordingStateNamed(std::string_view name);
std::optional<RecordingEvent> recordingEventNamed(std::string_view name);

} // namespace ostrel
