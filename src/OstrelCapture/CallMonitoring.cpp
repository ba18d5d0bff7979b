/*
 * Adapts a CallActivityMonitor to the CallMonitoring interface, forwarding each call unchanged to
 * the monitor it owns. The adapter sits in an unnamed namespace, so other code can obtain one only
 * through live().
 */
#include "OstrelCapture/CallMonitoring.hpp"

namespace ostrel {

namespace {

class LiveCallMonitoring final : public CallMonitoring {
public:
    // Takes sole ownership, so the monitor lives exactly as long as this wrapper.
    explicit LiveCallMonitoring(std::unique_ptr<CallActivityMonitor> monitor) : monitor_(std::move(monitor)) {}

    void setOnEvent(EventHandler handler) override { monitor_->setOnEvent(std::move(handler)); }
    void start() override { monitor_->start(); }
    void stop() override { monitor_->stop(); }
    void setRecording(bool recording) override { monitor_->setRecording(recording); }
    void resetDetector() override { monitor_->resetDetector(); }
    std::optional<Attribution> currentCallAttribution() override { return monitor_->currentCallAttribution(); }
    bool externalCallOutputActive() override { return monitor_->externalCallOutputActive(); }

private:
    std::unique_ptr<CallActivityMonitor> monitor_;
};

} // namespace

std::unique_ptr<CallMonitoring> CallMonitoring::live(std::unique_ptr<CallActivityMonitor> monitor)
{
    return std::make_unique<LiveCallMonitoring>(std::move(monitor));
}

} // namespace ostrel
