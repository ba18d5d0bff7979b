// The application's banners: four categories with their actions, a cached
// permission flag, the post operations, and the routing of the user's answer
// to seven callbacks. What a banner stands for (its category, session folder
// and missing engine) is kept here under the server's id and never handed to
// the backend; an answer counts only for an id this object posted and the
// server has not closed. The permission follows the server as it comes and
// goes. Main thread only.
#pragma once

#include "OstrelApp/NotificationBackend.hpp"
#include "OstrelApp/Observable.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;

namespace NotificationCategory {
inline constexpr const char* callDetected = "call_detected";
inline constexpr const char* callEnded = "call_ended";
inline constexpr const char* transcriptReady = "transcript_ready";
inline constexpr const char* transcriptError = "transcript_error";
} // namespace NotificationCategory

class Notifications {
public:
    using Path = std::filesystem::path;
    using PostDone = NotificationBackend::PostDone;

    // strings and backend outlive this object.
    Notifications(const AppStrings& strings, NotificationBackend& backend);
    ~Notifications();
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    std::function<void()> onRecord;
    std::function<void()> onSkip;
    std::function<void()> onStop;
    std::function<void()> onContinue;
    std::function<void(const Path& folder)> onOpenTranscript;
    std::function<void(const Path& folder)> onRevealTranscript;
    std::function<void(const std::string& engine)> onMissingModelTapped;

    bool authorizationGranted() const { return authorizationGranted_; }
    // Whether the server had the "actions" capability at the last refresh.
    bool actionsSupported() const { return actionsSupported_; }

    // Builds the actions (titles looked up now) and starts taking answers.
    void registerCategories();
    // The actions of a category, as registered (empty before).
    std::vector<NotificationAction> actions(const std::string& category) const;

    void refreshAuthorization();
    bool isAuthorized();
    NotificationAuthorization currentAuthorizationStatus();
    // Read afresh, like isAuthorized; changes nothing here.
    NotificationReach reach();
    // Called each time the notification server appears, goes away or is
    // replaced, once authorizationGranted() has been read again: the
    // permission rows read the reach and the permission then.
    [[nodiscard]] Subscription observeService(std::function<void()> changed);
    // True exactly when a server was asked to start (the desktop may have
    // shown something).
    bool enableOrOpenSettings();
    // Asks for permission (a server started) and records the answer as
    // authorizationGranted(); a failing request counts as refused.
    bool requestAuthorization();
    void openSystemNotificationSettings();

    // Each is a no-op while authorizationGranted() is false (done is then
    // called with nothing, at once).
    void postCallDetected(PostDone done = {});
    void postCallEnded(PostDone done = {});
    void postSystemAudioSilent(PostDone done = {});
    void postRecordingConsentReminder(PostDone done = {});
    void postRecordingError(const std::string& message, PostDone done = {});
    // serviceWaits: sessions wait for the transcription service, so the
    // text says the recording is transcribed once it answers.
    void postRecordingSaved(PostDone done = {}, bool serviceWaits = false);
    // Saved, but a track lost audio: the recording is not the whole call.
    void postRecordingIncomplete(PostDone done = {}, bool serviceWaits = false);
    void postMemoryWait(PostDone done = {});
    void postTranscriptError(const std::string& message, const std::optional<std::string>& missingEngine,
                             PostDone done = {});
    // A job cut off by the service's end: it resumes at the next launch.
    void postTranscriptInterrupted(PostDone done = {});
    // A session waits for the service to answer, to be sent again: the
    // message says why and that Ostrel tries again.
    void postTranscriptWaiting(const std::string& message, PostDone done = {});
    // Sessions that waited for the service are left for the next launch;
    // the message says what happened and how many.
    void postTranscriptsPostponed(const std::string& message, PostDone done = {});
    void postTranscriptReady(const Path& folder, const std::string& kind, const std::string& time,
                             const std::string& duration, std::int64_t speakers, PostDone done = {});

    // Closes the shown call prompts of a category ("call_detected" or
    // "call_ended"), whose buttons no longer act once pre-roll or wind-down
    // has ended.
    void withdrawCallPrompt(const std::string& category);

    // The user's answer for a banner (from the backend). Unknown or closed
    // ids do nothing.
    void route(std::uint32_t id, const std::string& action);
    void forget(std::uint32_t id);
    // Banners shown and not yet closed.
    std::size_t shownCount() const { return shown_.size(); }

private:
    struct Shown {
        std::string category;
        std::optional<Path> folder;
        std::optional<std::string> missingEngine;
    };

    void post(NotificationRequest request, Shown shown, PostDone done);
    NotificationRequest request(const char* titleKey, std::string body, const char* category,
                                InterruptionLevel level) const;

    const AppStrings& strings_;
    NotificationBackend& backend_;
    bool authorizationGranted_ = false;
    bool actionsSupported_ = false;
    std::map<std::string, std::vector<NotificationAction>> categories_;
    std::map<std::uint32_t, Shown> shown_;
    // Counts the server's changes; observers only hear that it moved.
    Observable<std::uint64_t> serviceChanges_{0};
    // Answers to posts still in flight are dropped once this object is gone.
    std::shared_ptr<Notifications*> self_;
};

} // namespace ostrel
