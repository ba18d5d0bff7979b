// Names a sound-server device (a sink for output, a source for input) and
// describes an input device for pickers. A device's name is its unique id.
#pragma once

#include <string>

namespace ostrel {

enum class AudioDirection { input, output };

struct AudioDevice {
    AudioDirection direction = AudioDirection::input;
    std::string name; // empty = no device

    bool empty() const { return name.empty(); }
    bool operator==(const AudioDevice&) const = default;
};

struct AudioDeviceInfo {
    std::string uid;  // persistent unique id (the server's device name)
    std::string name; // display name; the uid when the device has none

    bool operator==(const AudioDeviceInfo&) const = default;
};

} // namespace ostrel
