// The interface texts a recording's failures are reported with: the capture
// coordinator produces them, the application's string tables hold them, and
// the tables' check of missing keys lists them.
#pragma once

#include <array>
#include <cerrno>
#include <string_view>

namespace ostrel::RecordingErrorKeys {

// A format with one argument, the error's description.
inline constexpr std::string_view couldNotStart = "error.recording.couldNotStart";
inline constexpr std::string_view couldNotSave = "error.recording.couldNotSave";
// Formats with one argument, a reason below: a track lost audio during the
// call; nothing was kept because no track could be written to the temporary
// folder; the recording ended because no track could write any longer, and
// what was written until then is kept. couldNotSave takes a reason too.
inline constexpr std::string_view incomplete = "error.recording.incomplete";
inline constexpr std::string_view stopped = "error.recording.stopped";
inline constexpr std::string_view notWritten = "error.recording.notWritten";
// No argument. Nothing was kept because no sound reached the tracks.
inline constexpr std::string_view noAudio = "error.recording.noAudio";

// Why audio could not be written, in the interface's words; the system's own
// text goes to the log only.
inline constexpr std::string_view readOnly = "error.recording.reason.readOnly";
inline constexpr std::string_view denied = "error.recording.reason.denied";
inline constexpr std::string_view noRoom = "error.recording.reason.noRoom";
inline constexpr std::string_view otherReason = "error.recording.reason.other";

// The reason for a system error number (0: none known).
constexpr std::string_view reasonKey(int error)
{
    switch (error) {
    case EROFS:
        return readOnly;
    case EACCES:
    case EPERM:
        return denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return noRoom;
    default:
        return otherReason;
    }
}

inline constexpr std::array<std::string_view, 10> all{couldNotSave, couldNotStart, incomplete, noAudio, notWritten,
                                                      stopped,      readOnly,      denied,     noRoom,  otherReason};

} // namespace ostrel::RecordingErrorKeys
