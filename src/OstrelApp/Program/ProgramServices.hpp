// Small desktop services the program hands to the windows: the running
// executable, the library folder dialog, the microphone list and the
// detached start of a relaunch.
#pragma once

#include "OstrelApp/Settings/RecordingTabModel.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class AudioSystem;

namespace ProgramServices {

// This executable's path (what the login item and a relaunch start).
std::filesystem::path runningProgram();

// The library folder's chooser (QtLibraryFolderPicker): folders only, one at a
// time, new folders allowed, opened at `suggested` when given. Nothing when cancelled.
std::optional<std::filesystem::path> pickLibraryFolder(const std::optional<std::filesystem::path>& suggested);

// The sound server's inputs (no monitors) for the microphone picker.
std::vector<InputDeviceEntry> inputDevices(AudioSystem& audio);

// Starts `program` detached with an argument list (no shell).
bool startDetached(const std::string& program, const std::vector<std::string>& arguments);

} // namespace ProgramServices
} // namespace ostrel
