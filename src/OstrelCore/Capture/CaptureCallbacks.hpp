// The capture coordinator's reports to the application, each on the
// coordinator's executor. One struct for the coordinator and for the app's
// view of it, so a new report is added once and passed through whole.
#pragma once

#include "OstrelCore/Capture/RecordingState.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// What the banner closing a saved recording says: that it is whole, that it
// is incomplete, or nothing (it ended because no track could write any
// longer, and the user was told so, with what it keeps, when it ended).
enum class SavedRecording { whole, incomplete, alreadyTold };

// Given once, when the capture is made, so none can be missed or replaced
// while a recording runs. Unset: unheard.
struct CaptureCallbacks {
    std::function<void()> onCallDetected = nullptr;               // pre-roll prompt is up
    std::function<void()> onCallEnded = nullptr;                  // wind-down began
    std::function<void(RecordingState)> onStateChanged = nullptr; // after every accepted event
    // The folder, or nothing; and how its closing banner reads (a track that
    // lost audio: the folder holds less than the whole call).
    std::function<void(std::optional<std::filesystem::path>, SavedRecording)> onFinalized = nullptr;
    std::function<void(const std::string&)> onError = nullptr; // a localised text for the user
    std::function<void()> onSystemSilent = nullptr;             // no system audio 90 s into writing
    std::function<void()> onConsentReminderDue = nullptr;       // system audio 30 s into writing
};

} // namespace ostrel
