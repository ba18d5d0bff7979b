/*
 * Adapts ActiveSession to the CaptureSession interface the coordinator drives. liveFactory returns
 * a function that builds a LiveCaptureSession from a Spec, which constructs its ActiveSession from
 * the spec's fields and forwards each call unchanged.
 */
#include "OstrelCapture/Session/CaptureSession.hpp"

#include "OstrelCapture/Session/ActiveSession.hpp"

namespace ostrel {

namespace {

class LiveCaptureSession final : public CaptureSession {
public:
    explicit LiveCaptureSession(const Spec& spec)
        : session_(spec.id, spec.createdAt, static_cast<int64_t>(spec.preRollCapacity), spec.cachesDir, spec.bitrateKbps)
    {
        // Installed in the constructor, so the handler is already set before any startCapture(),
        // as ActiveSession requires.
        session_.setOnTrackReport(spec.onTrackReport);
    }
    void startCapture(const std::optional<std::string>& micDeviceID) override { session_.startCapture(micDeviceID); }
    void switchToDisk() override { session_.switchToDisk(); }
    Tracks stopAndCloseRecorders() override
    {
        auto tracks = session_.stopAndCloseRecorders();
        // The two Tracks structs are distinct types with the same members, so each field is moved
        // across by hand.
        return {std::move(tracks.mic), std::move(tracks.system), tracks.incomplete, std::move(tracks.lostReason)};
    }
    void teardownCapture() override { session_.teardownCapture(); }
    // The count only includes system blocks that carried sound, so a monitor delivering only zeros
    // still reads as false.
    bool systemAudioDelivered() const override { return session_.systemBuffersDelivered() > 0; }

private:
    ActiveSession session_;
};

} // namespace

CaptureSessionFactory CaptureSession::liveFactory()
{
    return [](const Spec& spec) { return std::make_shared<LiveCaptureSession>(spec); };
}

} // namespace ostrel
