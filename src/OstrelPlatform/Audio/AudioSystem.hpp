// The sound server as call detection and capture see it: which processes run
// audio, the default devices and whether they run, and change listeners.
// PulseAudioSystem implements it; tests of the logic above use fakes.
#pragma once

#include "OstrelPlatform/Audio/AudioDevice.hpp"
#include "OstrelPlatform/Audio/AudioProcessInfo.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace ostrel {

class AudioSystem {
public:
    // Hands a callback to the listener's own serial queue (never runs it inline).
    using Post = std::function<void(std::function<void()>)>;
    using ListenerToken = std::uint64_t; // 0 = not installed

    virtual ~AudioSystem() = default;

    // Synchronous queries; callable from any thread but the layer's own. When
    // the server is unreachable they answer "nothing": empty lists, no device,
    // not running.
    virtual std::vector<AudioProcessInfo> snapshot() = 0;
    virtual AudioDevice defaultDevice(AudioDirection direction) = 0;
    virtual bool isRunning(const AudioDevice& device) = 0;
    // Sources that are not monitors, in the server's order.
    virtual std::vector<AudioDeviceInfo> inputDevices() = 0;

    // `callback` is posted through `post` whenever the default device of that
    // direction may have changed (also after the server came back).
    virtual ListenerToken addDefaultDeviceListener(AudioDirection direction, Post post,
                                                   std::function<void()> callback) = 0;
    // `callback` is posted whenever `device` starts or stops running.
    virtual ListenerToken addRunningListener(const AudioDevice& device, Post post,
                                             std::function<void()> callback) = 0;
    // Removes exactly that listener; unknown tokens are ignored. A callback
    // already posted may still run.
    virtual void removeListener(ListenerToken token) = 0;
};

} // namespace ostrel
