/*
 * Maps a state and an event to the next state by scanning a fixed table. The function keeps no
 * state, so its caller holds the current state.
 */
#include "OstrelCore/Capture/RecordingMachine.hpp"

namespace ostrel::RecordingMachine {

std::optional<RecordingState> next(RecordingState state, RecordingEvent event)
{
    using S = RecordingState;
    using E = RecordingEvent;
    // Each (from, event) pair appears at most once, so the first matching row is the only one.
    struct Row {
        S from;
        E event;
        S to;
    };
    // Every pair not listed is ignored. No row leads a state to itself.
    static constexpr Row table[] = {
        {S::idle, E::detected, S::preRoll},
        {S::idle, E::userStartManual, S::recording},
        {S::preRoll, E::userConfirm, S::recording},
        {S::preRoll, E::userSkipOrTimeout, S::idle},
        {S::recording, E::inputQuiet, S::windDown},
        {S::recording, E::userStop, S::finishing},
        {S::windDown, E::userStop, S::finishing},
        {S::windDown, E::watchdogExpired, S::finishing},
        {S::windDown, E::userContinue, S::recordingManual},
        {S::windDown, E::inputActiveAgain, S::recording},
        {S::recordingManual, E::userStop, S::finishing},
        {S::finishing, E::fileFinalized, S::idle},
    };
    // Example: windDown with inputActiveAgain gives recording. recordingManual with inputQuiet
    // matches no row and gives nothing.
    for (const auto& row : table)
        if (row.from == state && row.event == event)
            return row.to;
    return std::nullopt;
}

} // namespace ostrel::RecordingMachine
