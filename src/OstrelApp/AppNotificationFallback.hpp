// The two prompts that need an answer during a call: a banner when the
// server can show its buttons, otherwise the status menu's prompt and a flash
// of the status item.
#pragma once

#include "OstrelApp/Notifications.hpp"

namespace ostrel {

class MenuBarController;

struct AppNotificationFallback {
    Notifications& notifications;
    MenuBarController& menu;

    // True when a banner was posted (done then gets its id), false when the
    // menu prompt was set.
    bool callDetected(Notifications::PostDone done = {}) const;
    bool callEnded(Notifications::PostDone done = {}) const;
};

} // namespace ostrel
