// Why the library folder cannot change now. The refusal names what is going
// on: a move still running, a recording, transcriptions, the sessions
// left pending at the last quit that this launch sends again, or sessions
// that wait for the transcription service to answer.
#pragma once

#include <string_view>

namespace ostrel {

enum class LibraryBusy { moving, recording, transcribing, resending, waiting };

// The refusal's alert: its title and its text, by string key.
struct LibraryBusyKeys {
    std::string_view title;
    std::string_view body;
};

constexpr LibraryBusyKeys libraryBusyKeys(LibraryBusy reason)
{
    switch (reason) {
    case LibraryBusy::moving:
        break;
    case LibraryBusy::recording:
        return {"settings.libraryFolder.busy.recording.title", "settings.libraryFolder.busy.recording.body"};
    case LibraryBusy::transcribing:
        return {"settings.libraryFolder.busy.transcribing.title", "settings.libraryFolder.busy.transcribing.body"};
    case LibraryBusy::resending:
        return {"settings.libraryFolder.busy.resending.title", "settings.libraryFolder.busy.resending.body"};
    case LibraryBusy::waiting:
        return {"settings.libraryFolder.busy.waiting.title", "settings.libraryFolder.busy.waiting.body"};
    }
    return {"settings.libraryFolder.busy.title", "settings.libraryFolder.busy.body"};
}

} // namespace ostrel
