/*
 * Sits between the application and a NotificationBackend: it keeps a cached permission flag in
 * step with the server, builds each banner from string keys plus its category's registered
 * actions, and records what each shown banner stands for under the id the server returns. The
 * constructor hooks service changes; registerCategories must run before banners carry buttons and
 * before answers are taken, since it also hooks onAction and onClosed. Answers come back through
 * route, which accepts only ids still in shown_ and actions the banner's category offers, then
 * calls the matching callback. forget and withdrawCallPrompt drop entries so later answers for
 * those ids do nothing.
 */
#include "OstrelApp/Notifications.hpp"

#include "OstrelApp/AppStrings.hpp"

#include <exception>
#include <utility>

namespace ostrel {

// self_ points back at this object; post hands out weak copies so a server answer arriving after
// destruction finds nothing to lock.
Notifications::Notifications(const AppStrings& strings, NotificationBackend& backend)
    : strings_(strings), backend_(backend), self_(std::make_shared<Notifications*>(this))
{
    // A server that starts after launch is allowed from then on, and one that
    // goes no longer takes the call prompts (the menu asks instead).
    backend_.onServiceChanged = [this] {
        // Refreshing first means observers notified by the next line already read the new
        // authorizationGranted().
        refreshAuthorization();
        // Storing a new value is what notifies the observers; the count itself means nothing to
        // them.
        serviceChanges_ = serviceChanges_.get() + 1;
    };
}

Notifications::~Notifications()
{
    // The backend outlives this object, and these callbacks capture this, so they are cleared
    // before it goes.
    backend_.onAction = nullptr;
    backend_.onClosed = nullptr;
    backend_.onServiceChanged = nullptr;
}

void Notifications::registerCategories()
{
    // Titles are resolved at this call, so they keep this moment's text until registerCategories
    // runs again.
    const auto action = [&](const char* key, const char* titleKey) {
        return NotificationAction{key, strings_.text(titleKey)};
    };
    // transcript_error banners get no buttons; only a click on the banner itself can act for them,
    // and post adds that action only when a missing engine is named.
    categories_ = {
        {NotificationCategory::callDetected,
         {action("record", "notif.action.record"), action("skip", "notif.action.skip")}},
        {NotificationCategory::callEnded, {action("stop", "notif.action.stop"), action("continue", "notif.action.continue")}},
        {NotificationCategory::transcriptReady,
         {action("open_transcript", "notif.action.openTranscript"), action("reveal", "common.revealInFinder")}},
        {NotificationCategory::transcriptError, {}},
    };
    backend_.onAction = [this](std::uint32_t id, const std::string& key) { route(id, key); };
    backend_.onClosed = [this](std::uint32_t id) { forget(id); };
}

std::vector<NotificationAction> Notifications::actions(const std::string& category) const
{
    // An unknown category, or any category before registerCategories, gives an empty list.
    const auto found = categories_.find(category);
    return found == categories_.end() ? std::vector<NotificationAction>{} : found->second;
}

void Notifications::refreshAuthorization()
{
    authorizationGranted_ = backend_.authorizationStatus() == NotificationAuthorization::authorized;
    // Capabilities are read only when authorized, so actionsSupported_ is never true without
    // permission.
    actionsSupported_ = authorizationGranted_ && backend_.capabilities().count("actions") > 0;
}

// Unlike authorizationGranted(), asks the backend each time and leaves the cached flag alone.
bool Notifications::isAuthorized() { return backend_.authorizationStatus() == NotificationAuthorization::authorized; }

NotificationAuthorization Notifications::currentAuthorizationStatus() { return backend_.authorizationStatus(); }

NotificationReach Notifications::reach()
{
    // authorized splits on the "actions" capability; notDetermined is startable; denied and any
    // other value fall to none.
    switch (backend_.authorizationStatus()) {
    case NotificationAuthorization::authorized:
        return backend_.capabilities().count("actions") ? NotificationReach::banners
                                                        : NotificationReach::bannersNoButtons;
    case NotificationAuthorization::notDetermined:
        return NotificationReach::startable;
    case NotificationAuthorization::denied:
        break;
    }
    return NotificationReach::none;
}

Subscription Notifications::observeService(std::function<void()> changed)
{
    // The observable passes the new count, which the observer drops.
    return serviceChanges_.observe([changed = std::move(changed)](std::uint64_t) { changed(); });
}

bool Notifications::enableOrOpenSettings()
{
    switch (backend_.authorizationStatus()) {
    case NotificationAuthorization::notDetermined:
        // The request's answer is replaced right after by refreshAuthorization, which reads the
        // status again; true is returned whether or not the start worked.
        authorizationGranted_ = backend_.requestAuthorization();
        refreshAuthorization();
        return true;
    case NotificationAuthorization::denied:
        // A denied status only opens the desktop settings, so the caller is told nothing was asked
        // to start.
        openSystemNotificationSettings();
        refreshAuthorization();
        return false;
    case NotificationAuthorization::authorized:
        break;
    }
    refreshAuthorization();
    return false;
}

bool Notifications::requestAuthorization()
{
    try {
        // A throwing backend counts as a refusal; actionsSupported_ is not refreshed here.
        authorizationGranted_ = backend_.requestAuthorization();
    } catch (const std::exception&) {
        authorizationGranted_ = false;
    }
    return authorizationGranted_;
}

void Notifications::openSystemNotificationSettings() { backend_.openSystemSettings(); }

NotificationRequest Notifications::request(const char* titleKey, std::string body, const char* category,
                                           InterruptionLevel level) const
{
    // The actions are copies of the category's registered ones, empty if registerCategories has
    // not run.
    return NotificationRequest{strings_.text(titleKey), std::move(body), category, actions(category), level};
}

void Notifications::post(NotificationRequest request, Shown shown, PostDone done)
{
    // Checks the cached flag, not a fresh status, and calls done at once with nothing.
    if (!authorizationGranted_) {
        if (done)
            done(std::nullopt);
        return;
    }
    // ("default", "") lets a click on the banner itself reach onMissingModelTapped; only banners
    // naming a missing engine get it.
    if (shown.missingEngine)
        request.actions.push_back({"default", ""});
    // If this object is gone when the server answers, lock fails and shown_ is left alone, but
    // done still runs.
    std::weak_ptr<Notifications*> weak = self_;
    backend_.post(request, [weak, shown = std::move(shown), done = std::move(done)](std::optional<std::uint32_t> id) {
        const auto self = weak.lock();
        // A banner that was not shown (no id) leaves no entry, so nothing can be routed for it.
        if (self && id)
            (*self)->shown_[*id] = shown;
        if (done)
            done(id);
    });
}

void Notifications::postCallDetected(PostDone done)
{
    // Call prompts are time-sensitive and carry only their category; no folder or engine is
    // attached.
    post(request("notif.callDetected.title", strings_.text("notif.callDetected.body"), NotificationCategory::callDetected,
                 InterruptionLevel::timeSensitive),
         {NotificationCategory::callDetected, {}, {}}, std::move(done));
}

void Notifications::postCallEnded(PostDone done)
{
    // The call-ended banner carries the call-detected title.
    post(request("notif.callDetected.title", strings_.text("notif.callEnded.body"), NotificationCategory::callEnded,
                 InterruptionLevel::timeSensitive),
         {NotificationCategory::callEnded, {}, {}}, std::move(done));
}

void Notifications::postSystemAudioSilent(PostDone done)
{
    // This notice and the other error-like ones below use the transcript_error category, which has
    // no buttons.
    post(request("notif.systemSilent.title", strings_.text("notif.systemSilent.body"),
                 NotificationCategory::transcriptError, InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, {}}, std::move(done));
}

void Notifications::postRecordingConsentReminder(PostDone done)
{
    post(request("notif.consentReminder.title", strings_.text("notif.consentReminder.body"),
                 NotificationCategory::transcriptError, InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, {}}, std::move(done));
}

void Notifications::postRecordingError(const std::string& message, PostDone done)
{
    post(request("notif.recordingError.title", message, NotificationCategory::transcriptError,
                 InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, {}}, std::move(done));
}

void Notifications::postRecordingSaved(PostDone done, bool serviceWaits)
{
    // serviceWaits only chooses between two body keys; category and level stay the same.
    post(request("notif.recordingSaved.title",
                 strings_.text(serviceWaits ? "notif.recordingSaved.waiting.body" : "notif.recordingSaved.body"),
                 NotificationCategory::transcriptError, InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, {}}, std::move(done));
}

void Notifications::postRecordingIncomplete(PostDone done, bool serviceWaits)
{
    post(request("notif.recordingIncomplete.title",
                 strings_.text(serviceWaits ? "notif.recordingIncomplete.waiting.body"
                                            : "notif.recordingIncomplete.body"),
                 NotificationCategory::transcriptError, InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, {}}, std::move(done));
}

void Notifications::postMemoryWait(PostDone done)
{
    post(request("notif.memoryWait.title", strings_.text("notif.memoryWait.body"), NotificationCategory::transcriptError,
                 InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, {}}, std::move(done));
}

void Notifications::postTranscriptError(const std::string& message, const std::optional<std::string>& missingEngine,
                                        PostDone done)
{
    // A present missingEngine makes post add the banner-click action for this banner.
    post(request("notif.transcriptError.title", message, NotificationCategory::transcriptError,
                 InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, missingEngine}, std::move(done));
}

void Notifications::postTranscriptInterrupted(PostDone done)
{
    post(request("notif.transcriptInterrupted.title", strings_.text("notif.transcriptInterrupted.body"),
                 NotificationCategory::transcriptError, InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, {}}, std::move(done));
}

void Notifications::postTranscriptWaiting(const std::string& message, PostDone done)
{
    post(request("notif.transcriptWaiting.title", message, NotificationCategory::transcriptError,
                 InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, {}}, std::move(done));
}

void Notifications::postTranscriptsPostponed(const std::string& message, PostDone done)
{
    post(request("notif.transcriptPostponed.title", message, NotificationCategory::transcriptError,
                 InterruptionLevel::active),
         {NotificationCategory::transcriptError, {}, {}}, std::move(done));
}

void Notifications::postTranscriptReady(const Path& folder, const std::string& kind, const std::string& time,
                                        const std::string& duration, std::int64_t speakers, PostDone done)
{
    // The four values fill the placeholders of the body key in this order.
    auto body = strings_.format("notif.transcriptReady.body", {kind, time, duration, speakers});
    // The folder is kept in Shown so the open and reveal answers know which session to act on.
    post(request("notif.transcriptReady.title", std::move(body), NotificationCategory::transcriptReady,
                 InterruptionLevel::active),
         {NotificationCategory::transcriptReady, folder, {}}, std::move(done));
}

void Notifications::withdrawCallPrompt(const std::string& category)
{
    // Only call prompts can be withdrawn; any other category returns without closing anything.
    if (category != NotificationCategory::callDetected && category != NotificationCategory::callEnded)
        return;
    // Ids are collected first because erasing from shown_ inside the range loop would invalidate
    // its iterator.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, shown] : shown_)
        if (shown.category == category)
            ids.push_back(id);
    for (const auto id : ids) {
        // The entry goes before close, so an answer or onClosed for this id afterwards finds
        // nothing.
        shown_.erase(id);
        backend_.close(id);
    }
}

// Called when the server closes a banner; later answers for the id are then ignored.
void Notifications::forget(std::uint32_t id) { shown_.erase(id); }

void Notifications::route(std::uint32_t id, const std::string& action)
{
    // Ids this object did not post, or already closed or withdrawn, do nothing.
    const auto found = shown_.find(id);
    if (found == shown_.end())
        return;
    // A callback may post or close banners: work on a copy.
    const Shown shown = found->second;
    // Only a button the banner offered (or a click on the banner) counts.
    if (action != "default") {
        // Checked against the category's registered actions: "record" sent for a transcript_ready
        // banner is ignored.
        const auto offered = actions(shown.category);
        bool known = false;
        for (const auto& a : offered)
            known = known || a.key == action;
        if (!known)
            return;
    }
    // Skips unset callbacks so an answer with no listener does nothing.
    const auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    if (action == "record") {
        call(onRecord);
    } else if (action == "skip") {
        call(onSkip);
    } else if (action == "stop") {
        call(onStop);
    } else if (action == "continue") {
        call(onContinue);
    } else if (action == "open_transcript") {
        // Only transcript_ready banners carry a folder, so open and reveal act only for them.
        if (shown.folder && onOpenTranscript)
            onOpenTranscript(*shown.folder);
    } else if (action == "reveal") {
        if (shown.folder && onRevealTranscript)
            onRevealTranscript(*shown.folder);
    } else if (action == "default") {
        // A click on the banner acts only when the banner named a missing engine; otherwise it
        // does nothing.
        if (shown.missingEngine && onMissingModelTapped)
            onMissingModelTapped(*shown.missingEngine);
    }
}

} // namespace ostrel
