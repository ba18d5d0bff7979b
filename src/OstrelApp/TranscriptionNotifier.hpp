// The banners the transcription flow posts. Notifications is the real one;
// tests record and ostrelctl prints through the same seam.
#pragma once

#include "OstrelApp/Notifications.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

class TranscriptionNotifier {
public:
    virtual ~TranscriptionNotifier() = default;
    // incomplete: a track lost audio, the saved recording is not the whole
    // call; serviceWaits: sessions wait for the transcription service.
    virtual void postRecordingSaved(bool incomplete, bool serviceWaits) = 0;
    virtual void postMemoryWait() = 0;
    virtual void postTranscriptError(const std::string& message, const std::optional<std::string>& missingEngine) = 0;
    virtual void postTranscriptInterrupted() = 0;
    // A job's session waits for the service to answer (the message says why).
    virtual void postTranscriptWaiting(const std::string& message) = 0;
    virtual void postTranscriptReady(const std::filesystem::path& folder, const std::string& kind,
                                     const std::string& time, const std::string& duration,
                                     std::int64_t speakers) = 0;
};

class NotificationsTranscriptionNotifier final : public TranscriptionNotifier {
public:
    explicit NotificationsTranscriptionNotifier(Notifications& notifications) : notifications_(notifications) {}
    void postRecordingSaved(bool incomplete, bool serviceWaits) override
    {
        if (incomplete)
            notifications_.postRecordingIncomplete({}, serviceWaits);
        else
            notifications_.postRecordingSaved({}, serviceWaits);
    }
    void postMemoryWait() override { notifications_.postMemoryWait(); }
    void postTranscriptError(const std::string& message, const std::optional<std::string>& missingEngine) override
    {
        notifications_.postTranscriptError(message, missingEngine);
    }
    void postTranscriptInterrupted() override { notifications_.postTranscriptInterrupted(); }
    void postTranscriptWaiting(const std::string& message) override { notifications_.postTranscriptWaiting(message); }
    void postTranscriptReady(const std::filesystem::path& folder, const std::string& kind, const std::string& time,
                             const std::string& duration, std::int64_t speakers) override
    {
        notifications_.postTranscriptReady(folder, kind, time, duration, speakers);
    }

private:
    Notifications& notifications_;
};

} // namespace ostrel
