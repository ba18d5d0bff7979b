// The machine's input devices for the microphone picker, and the lookup of
// the stored microphone uid back to a device the capture can bind.
#pragma once

#include "OstrelPlatform/Audio/AudioSystem.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::AudioInputDevices {

using Device = AudioDeviceInfo;

// Sources that are not monitors, in the server's order; empty when the
// server cannot be reached.
std::vector<Device> list(AudioSystem& audio);

// The device id to bind for a stored uid: exact, case-sensitive; nothing
// for an unknown uid or an output's monitor.
std::optional<std::string> deviceID(AudioSystem& audio, const std::string& uid);

} // namespace ostrel::AudioInputDevices
