// One recording's capture, from a detected call (or a manual start) until it
// is finalised or dropped: the microphone and system sources, a pre-roll ring
// per track until switchToDisk(), then one consumer thread per track that
// owns its recorder and writes the ring followed by every live sample once.
#pragma once

#include "OstrelCapture/Session/TrackRecorder.hpp"
#include "OstrelCapture/Sources/CaptureSource.hpp"
#include "OstrelCapture/TrackReport.hpp"
#include "OstrelCore/Storage/UniqueFd.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ostrel {

class ActiveSession {
public:
    static constexpr double sampleRate = 16000;
    // Longest pre-roll a ring is sized for, whatever the settings say.
    static constexpr int64_t maxPreRollSeconds = 600;
    // A system-audio block counts as delivered sound only with a sample
    // above this (-70 dBFS): a monitor of an unused sink delivers zeros.
    static constexpr float audibleFloor = 3.1623e-4f;
    // Extra ring room (0.5 s) so both tracks can start at the same instant
    // even when a block straddles the switch to disk.
    static constexpr int64_t alignmentSlack = 8000;
    // How long a track's consumer waits for the other source's first block
    // to choose the common start.
    static constexpr std::chrono::milliseconds alignmentWait{1000};
    // Timed live audio held back before it is written (0.5 s), so both
    // tracks can end at the same instant although their sources stop in turn.
    static constexpr int64_t endHoldback = 8000;
    // The sources' capture times firm up over their first second or so.
    static constexpr std::chrono::milliseconds settleTime{1200};
    // Sources starting this close together both start at the later one's
    // first sample; one starting later than this (a monitor of an idle sink
    // can take two seconds) leads its track with silence instead of cutting
    // the other's first words.
    static constexpr std::chrono::milliseconds longestStartTrim{250};
    // At the stop, how long the slower source may take to deliver up to where
    // the other got: a monitor of an idle sink can run two seconds behind, and
    // both tracks end where the shorter one does.
    static constexpr std::chrono::milliseconds catchUpWait{2500};

    // The sources and recorders; live() builds the real ones.
    struct Parts {
        std::unique_ptr<CaptureSource> mic;
        std::unique_ptr<CaptureSource> system;
        std::unique_ptr<TrackRecorder> micRecorder;
        std::unique_ptr<TrackRecorder> systemRecorder;
        static Parts live();
    };

    // Creates the owner-only folder cachesDir/sessions/<id> (an error is
    // ignored: the recorders then produce no files). No capture runs yet.
    ActiveSession(std::string id, std::chrono::system_clock::time_point createdAt, int64_t preRollCapacity,
                  const std::filesystem::path& cachesDir, int64_t bitrateKbps, Parts parts = Parts::live());
    // Tears the capture down (without finishing the recorders).
    ~ActiveSession();
    ActiveSession(const ActiveSession&) = delete;
    ActiveSession& operator=(const ActiveSession&) = delete;

    // Told on the track's consumer thread (or in stopAndCloseRecorders())
    // when a track's file opens, and once per track that loses audio: its
    // file could not be opened, a write failed, or its end could not be
    // written. Set it before startCapture().
    using TrackReported = std::function<void(const TrackReport& report)>;
    void setOnTrackReport(TrackReported handler) { onTrackReport_ = std::move(handler); }

    const std::string& id() const { return id_; }
    std::chrono::system_clock::time_point createdAt() const { return createdAt_; }
    const std::filesystem::path& micPath() const { return micPath_; }
    const std::filesystem::path& systemPath() const { return systemPath_; }
    int64_t bitrateKbps() const { return bitrateKbps_; }
    uint32_t bitrateBps() const { return bitrateBps_; }
    int64_t preRollCapacity() const { return preRollCapacity_; }
    // System-audio blocks carrying sound delivered so far (any thread).
    uint64_t systemBuffersDelivered() const { return systemDelivered_->load(); }
    static bool carriesSound(std::span<const float> block);
    // Chunks both consumers have taken so far (diagnostics and tests).
    uint64_t chunksConsumed() const;

    // Starts the microphone, then the system audio, into the pre-roll. Throws
    // the source's error: a microphone failure starts nothing else; after a
    // system failure the microphone runs until teardownCapture().
    void startCapture(const std::optional<std::string>& micDeviceID);
    // From now on each track goes to its file: first the ring, then live audio.
    // Where the sources tell when their blocks were captured, both files
    // start at the same instant: the later of (switch − pre-roll) and each
    // source's first sample; the earlier track's head is cut (or, rarely, the
    // later one's is led by silence).
    void switchToDisk();

    struct Tracks {
        std::optional<std::filesystem::path> mic;
        std::optional<std::filesystem::path> system;
        bool incomplete = false; // a track lost audio (see setOnTrackReport)
        TrackLoss lostReason = {}; // why (the microphone's reason when both tracks lost audio); empty while whole
    };
    // Stops the sources, lets both consumers write what is queued, joins them
    // and finishes the recorders. Blocks: call it off the application's main
    // loop. A track whose recorder never opened a file is absent.
    Tracks stopAndCloseRecorders();
    // Stops everything and drops what is still queued; the recorders are not
    // finished. Safe to repeat and after stopAndCloseRecorders().
    void teardownCapture();

    // max(kbps, 8) × 1000, with absurd values capped at 512 kbit/s.
    static uint32_t bitrateBpsFor(int64_t kbps);
    // Ring capacity for a pre-roll of `seconds` (clamped to 0 … maxPreRollSeconds).
    static int64_t preRollCapacityFor(double seconds);

private:
    struct Track;
    struct Alignment;
    void stopSources();
    void endTogether();

    const std::string id_;
    const std::chrono::system_clock::time_point createdAt_;
    const int64_t bitrateKbps_;
    const uint32_t bitrateBps_;
    const int64_t preRollCapacity_;
    UniqueFd ownerLock_; // the temporary folder's owner lock
    std::filesystem::path micPath_;
    std::filesystem::path systemPath_;
    Parts parts_;
    std::shared_ptr<std::atomic<uint64_t>> systemDelivered_;
    struct Resampling;
    std::shared_ptr<Resampling> resampling_; // system handler's, flushed at the end
    std::shared_ptr<Alignment> alignment_;
    TrackReported onTrackReport_;
    std::unique_ptr<Track> micTrack_;
    std::unique_ptr<Track> systemTrack_;
    bool started_ = false;
};

} // namespace ostrel
