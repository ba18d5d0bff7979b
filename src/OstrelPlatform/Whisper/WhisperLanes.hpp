// How many stretches of one Whisper call run side by side ("lanes"), each
// on its own decoding state over the one loaded model. A team meets at a
// barrier after every operation, and a token step's operations take
// microseconds: a lane of one thread never waits at one, and beside other
// work a team's threads wait a slice at each. So the call's cores go to
// lanes of one thread each, as many as the stretches and the memory for
// their states allow; a lane's team grows only when lanes end before the
// call does. Kept free of whisper.cpp so the rule is tested without it.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel::WhisperLanes {

// When the free memory cannot be read, at most this many lanes: nothing
// then says the room is there.
inline constexpr int lanesWithoutMemoryReading = 2;

// The lanes of a call: one a core of `cores` (the team the call gets now),
// at most `stretches`, and only as many states of `stateBytes` as fit in a
// quarter of `availableBytes` besides the one a call always makes (the
// other channel's audio, the diarizer and the rest of the machine keep the
// rest); at least one. `unknownAvailable` for an unread memory. Calls at
// once share the quarter: `otherLanesBytes`, the states other calls' extra
// lanes hold, come out of it (with an unread memory, any leave one lane).
int lanesFor(int stretches, int cores, std::uint64_t stateBytes, std::uint64_t availableBytes,
             std::uint64_t unknownAvailable, std::uint64_t otherLanesBytes = 0);

// The threads of lane `lane` (from 0) when `lanes` lanes split `threads`:
// an even split, the remainder to the lower lanes, at least one.
int threadsOfLane(int lane, int lanes, int threads);

// The bytes a whisper.cpp log line says a state's buffer takes ("... kv self
// size  =   10.49 MB", "... compute buffer (encode) =  85.66 MB"); 0 for any
// other line.
std::uint64_t stateBufferBytes(std::string_view logLine);

} // namespace ostrel::WhisperLanes
