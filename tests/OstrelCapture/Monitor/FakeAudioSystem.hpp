// A scripted sound server for the call monitor's tests: the test sets the
// processes, default devices and running states, fires listeners, and reads
// back which listeners are installed.
#pragma once

#include "OstrelPlatform/Audio/AudioSystem.hpp"

#include <map>
#include <mutex>

namespace ostrel::test {

// Every AudioSystem override and every script or inspection call takes lock_. Tests can therefore
// script and read state from their own thread while the monitor calls in from its threads.
class FakeAudioSystem final : public AudioSystem {
public:
    // One record serves both kinds of listener. With defaultDevice true, only device.direction is
    // set and the name stays empty. With it false, the listener is matched by device.name alone.
    struct Listener {
        bool defaultDevice = false;
        AudioDevice device;
        Post post;
        std::function<void()> callback;
    };

    std::vector<AudioProcessInfo> snapshot() override
    {
        std::lock_guard guard(lock_);
        // Each call is counted, so tests can tell how often the process list was polled.
        ++snapshots_;
        return processes_;
    }
    AudioDevice defaultDevice(AudioDirection direction) override
    {
        std::lock_guard guard(lock_);
        return direction == AudioDirection::input ? defaultInput_ : defaultOutput_;
    }
    bool isRunning(const AudioDevice& device) override
    {
        std::lock_guard guard(lock_);
        const auto it = running_.find(device.name);
        // A device never passed to setRunning reads as not running.
        return it != running_.end() && it->second;
    }
    std::vector<AudioDeviceInfo> inputDevices() override { return {}; }

    ListenerToken addDefaultDeviceListener(AudioDirection direction, Post post, std::function<void()> callback) override
    {
        // The device is built from the direction alone with an empty name; fireDefaultChanged
        // matches on direction only.
        return add({true, {direction, {}}, std::move(post), std::move(callback)});
    }
    ListenerToken addRunningListener(const AudioDevice& device, Post post, std::function<void()> callback) override
    {
        return add({false, device, std::move(post), std::move(callback)});
    }
    void removeListener(ListenerToken token) override
    {
        std::lock_guard guard(lock_);
        // erase returns how many entries went. A token removed twice, or never issued, is
        // therefore counted in unknownRemovals_ and not in removed_.
        if (listeners_.erase(token))
            ++removed_;
        else
            ++unknownRemovals_;
    }

    // Script.
    void setProcesses(std::vector<AudioProcessInfo> processes)
    {
        std::lock_guard guard(lock_);
        processes_ = std::move(processes);
    }
    void setDefault(AudioDirection direction, std::string name)
    {
        std::lock_guard guard(lock_);
        (direction == AudioDirection::input ? defaultInput_ : defaultOutput_) = {direction, std::move(name)};
    }
    void setRunning(const std::string& device, bool running)
    {
        std::lock_guard guard(lock_);
        running_[device] = running;
    }
    // Posts the callbacks of the matching listeners, as the real layer does.
    void fireDefaultChanged(AudioDirection direction)
    {
        fire([&](const Listener& l) { return l.defaultDevice && l.device.direction == direction; });
    }
    void fireRunningChanged(const std::string& device)
    {
        fire([&](const Listener& l) { return !l.defaultDevice && l.device.name == device; });
    }

    // Inspection.
    std::map<ListenerToken, Listener> listeners() const
    {
        std::lock_guard guard(lock_);
        return listeners_;
    }
    int runningListenersOn(const std::string& device) const
    {
        int n = 0;
        // Takes no lock itself: it iterates the copy that listeners() returns under the lock, and
        // std::mutex is not recursive.
        for (const auto& [token, l] : listeners())
            n += !l.defaultDevice && l.device.name == device;
        return n;
    }
    int snapshots() const
    {
        std::lock_guard guard(lock_);
        return snapshots_;
    }
    int removed() const
    {
        std::lock_guard guard(lock_);
        return removed_;
    }
    int unknownRemovals() const
    {
        std::lock_guard guard(lock_);
        return unknownRemovals_;
    }

private:
    ListenerToken add(Listener listener)
    {
        std::lock_guard guard(lock_);
        listeners_.emplace(next_, std::move(listener));
        // Tokens start at 1 and grow by one with each add and are never reused, so a removed token
        // stays unknown to removeListener.
        return next_++;
    }
    void fire(const std::function<bool(const Listener&)>& matches)
    {
        // The loop walks a copy taken under the lock and posts with the lock released. A callback
        // that adds or removes listeners then neither deadlocks nor disturbs the loop. Each
        // callback goes through its own listener's post, not a direct call.
        for (const auto& [token, l] : listeners())
            if (matches(l))
                l.post(l.callback);
    }

    mutable std::mutex lock_;
    std::vector<AudioProcessInfo> processes_;
    // The defaults read "mic" and "speakers" until setDefault replaces them.
    AudioDevice defaultInput_{AudioDirection::input, "mic"};
    AudioDevice defaultOutput_{AudioDirection::output, "speakers"};
    std::map<std::string, bool> running_;
    std::map<ListenerToken, Listener> listeners_;
    ListenerToken next_ = 1;
    int snapshots_ = 0;
    int removed_ = 0;
    int unknownRemovals_ = 0;
};

} // namespace ostrel::test
