// The call monitor as the capture coordinator drives it: events in, recording
// mode and detector resets out, and two blocking queries. The live one wraps
// CallActivityMonitor; coordinator tests use a scripted fake.
#pragma once

#include "OstrelCapture/CallActivityMonitor.hpp"

#include <memory>
#include <optional>

namespace ostrel {

class CallMonitoring {
public:
    using Attribution = CallActivityMonitor::Attribution;
    using EventHandler = CallActivityMonitor::EventHandler;

    virtual ~CallMonitoring() = default;
    // The handler runs on the monitor's own thread. Set before start().
    virtual void setOnEvent(EventHandler handler) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setRecording(bool recording) = 0;
    virtual void resetDetector() = 0;
    // Both block until the monitor has answered.
    virtual std::optional<Attribution> currentCallAttribution() = 0;
    virtual bool externalCallOutputActive() = 0;

    // The live monitor behind this interface.
    static std::unique_ptr<CallMonitoring> live(std::unique_ptr<CallActivityMonitor> monitor);
};

} // namespace ostrel
