/*
 * Lists the audio system's input devices, and maps a stored uid back to that same uid only when a
 * listed device still has it.
 */
#include "OstrelCapture/Sources/AudioInputDevices.hpp"

namespace ostrel::AudioInputDevices {

std::vector<Device> list(AudioSystem& audio)
{
    return audio.inputDevices();
}

std::optional<std::string> deviceID(AudioSystem& audio, const std::string& uid)
{
    for (const auto& device : audio.inputDevices())
        if (device.uid == uid)
            return device.uid;
    return std::nullopt;
}

} // namespace ostrel::AudioInputDevices
