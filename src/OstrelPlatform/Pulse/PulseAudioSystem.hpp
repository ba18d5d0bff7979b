// AudioSystem on the PulseAudio client API: one connection with its own
// mainloop thread, one subscription feeding the device listeners, and the
// process identity of every stream resolved through ProcessIdentity.
#pragma once

#include "OstrelPlatform/Audio/AudioSystem.hpp"
#include "OstrelPlatform/Audio/ProcessIdentity.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel {

class PulseConnection;

class PulseAudioSystem final : public AudioSystem {
public:
    // server: empty = the default server (PULSE_SERVER or the session's).
    explicit PulseAudioSystem(std::string server = {});
    ~PulseAudioSystem() override;

    std::vector<AudioProcessInfo> snapshot() override;
    AudioDevice defaultDevice(AudioDirection direction) override;
    bool isRunning(const AudioDevice& device) override;
    std::vector<AudioDeviceInfo> inputDevices() override;

    ListenerToken addDefaultDeviceListener(AudioDirection direction, Post post,
                                           std::function<void()> callback) override;
    ListenerToken addRunningListener(const AudioDevice& device, Post post,
                                     std::function<void()> callback) override;
    void removeListener(ListenerToken token) override;

    // True while the sound server answers (the microphone counts as allowed
    // then: there is no permission model outside sandboxes). Not on the
    // mainloop thread.
    bool connected();

    // Mainloop-thread hooks (public for the C callbacks only).
    struct DeviceState {
        std::string name;
        bool running = false;
    };
    void updateDefaults(const std::string& sink, const std::string& source);
    void updateDevice(AudioDirection direction, uint32_t index, DeviceState state);
    void removeDevice(AudioDirection direction, uint32_t index);
    void connectionLost();

private:
    struct Listener {
        bool defaultDevice = false; // else a running-state listener
        AudioDevice device;         // direction (both kinds) and name (running)
        Post post;
        std::function<void()> callback;
    };
    void dispatch(const std::function<bool(const Listener&)>& matches);
    std::string identityFor(int32_t pid, const StreamIdentityFacts& facts);

    std::mutex lock_; // guards listeners_, identities_
    std::map<ListenerToken, Listener> listeners_;
    ListenerToken nextToken_ = 1;
    struct CachedIdentity {
        std::string key;
        std::string identity;
    };
    std::map<int32_t, CachedIdentity> identities_;

    // Touched on the mainloop thread only.
    std::string defaultSink_;
    std::string defaultSource_;
    std::map<std::pair<AudioDirection, uint32_t>, DeviceState> devices_;

    // Last: its mainloop stops before the state above goes away.
    std::unique_ptr<PulseConnection> connection_;
};

} // namespace ostrel
