// One recording's capture as the coordinator drives it: both sources into
// the pre-roll, the switch to the track files, closing them and tearing
// down. The active session is the real one; coordinator tests use a fake.
#pragma once

#include "OstrelCapture/TrackReport.hpp"
#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class CaptureSession {
public:
    // The track files actually written; a track without a file is absent.
    struct Tracks {
        std::optional<std::filesystem::path> mic;
        std::optional<std::filesystem::path> system;
        bool incomplete = false; // a track lost audio: the saved recording is not the whole call
        TrackLoss lostReason = {}; // why (the microphone's reason when both tracks lost audio); empty while whole
    };

    // What a session is created from.
    struct Spec {
        std::string id;                 // a new UUID
        SessionDate createdAt;          // start of the pre-roll or of the manual recording
        std::size_t preRollCapacity = 0; // samples per track
        std::filesystem::path cachesDir; // parent of the temporary "sessions/<id>/"
        int64_t bitrateKbps = 0;         // as configured
        // Told at once, on any thread, when a track's file opens or could not
        // be opened, and when an open one loses audio; a loss at most once per track.
        std::function<void(const TrackReport& report)> onTrackReport = nullptr;
    };

    virtual ~CaptureSession() = default;
    // Starts both sources into the pre-roll; throws the source's error.
    virtual void startCapture(const std::optional<std::string>& micDeviceID) = 0;
    virtual void switchToDisk() = 0;
    // Blocks until both tracks are closed: call it off the main loop.
    virtual Tracks stopAndCloseRecorders() = 0;
    // Stops everything without closing the track files; may follow stopAndCloseRecorders.
    virtual void teardownCapture() = 0;
    // Whether the system-audio source has delivered any buffer; callable from any thread.
    virtual bool systemAudioDelivered() const = 0;

    // Makes ActiveSessions on the default sound server.
    static std::function<std::shared_ptr<CaptureSession>(const Spec&)> liveFactory();
};

using CaptureSessionFactory = std::function<std::shared_ptr<CaptureSession>(const CaptureSession::Spec&)>;

} // namespace ostrel
