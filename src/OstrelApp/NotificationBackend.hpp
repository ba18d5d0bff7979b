// The seam between Notifications and the desktop's notification server. The
// Qt form (OstrelAppDesktop's FdoNotificationBackend) speaks
// org.freedesktop.Notifications; logic tests use a fake. Only what a banner
// shows goes through it: the folder and engine a banner stands for stay with
// Notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class NotificationAuthorization { notDetermined, denied, authorized };
std::string_view notificationAuthorizationName(NotificationAuthorization status);

// How this desktop shows the application's banners, for the texts that
// explain it where the user allows notifications.
enum class NotificationReach {
    banners,          // a server shows them with their buttons
    bannersNoButtons, // a server without the "actions" capability: call prompts ask in the menu
    startable,        // no server now; asking starts one
    none,             // no server and none to start: call prompts ask in the menu
};
// The sentence under the notification permission that explains `reach`;
// empty where nothing needs saying.
std::string_view notificationReachNoteKey(NotificationReach reach);

enum class InterruptionLevel { active, timeSensitive };

struct NotificationAction {
    std::string key;
    std::string title;
    bool operator==(const NotificationAction&) const = default;
};

struct NotificationRequest {
    std::string title;
    std::string body;
    // The category identifier ("call_detected", ...).
    std::string category;
    // In the order the banner offers them; ("default", "") is a click on the
    // banner itself.
    std::vector<NotificationAction> actions;
    InterruptionLevel level = InterruptionLevel::active;
};

class NotificationBackend {
public:
    using PostDone = std::function<void(std::optional<std::uint32_t> id)>;

    virtual ~NotificationBackend() = default;

    // Read afresh at each call.
    virtual NotificationAuthorization authorizationStatus() = 0;
    // The server's capabilities ("actions", "body-markup", ...), read afresh;
    // empty without a server.
    virtual std::set<std::string> capabilities() = 0;
    // Asks for a server to be started; false when that failed.
    virtual bool requestAuthorization() = 0;
    // Opens the desktop's notification settings; false when none was found.
    virtual bool openSystemSettings() = 0;

    // Shows a new banner. done gets the server's id, or nothing when the
    // banner was not shown; it may run later, never inside post.
    virtual void post(const NotificationRequest& request, PostDone done) = 0;
    virtual void close(std::uint32_t id) = 0;

    // Set by Notifications. Only what the current server sent arrives here;
    // the ids are still unchecked.
    std::function<void(std::uint32_t id, const std::string& action)> onAction;
    std::function<void(std::uint32_t id)> onClosed;
    // Set by Notifications: a server took the name, left it, or replaced
    // another. Main thread.
    std::function<void()> onServiceChanged;
};

// "&", "<" and ">" as entities, for servers that read the body as markup.
std::string markupEscaped(std::string_view text);

} // namespace ostrel
