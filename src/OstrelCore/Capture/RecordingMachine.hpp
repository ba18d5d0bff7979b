// The recording lifecycle's transition table as one pure function; callable
// from any thread.
#pragma once

#include "OstrelCore/Capture/RecordingState.hpp"

#include <optional>

namespace ostrel::RecordingMachine {

// The next state, or nothing when the event does not apply in that state.
std::optional<RecordingState> next(RecordingState state, RecordingEvent event);

} // namespace ostrel::RecordingMachine
