/*
 * Turns the notification enums into the names and string keys the application uses, and escapes
 * banner text for servers that read the body as markup.
 */
#include "OstrelApp/NotificationBackend.hpp"

namespace ostrel {

std::string_view notificationAuthorizationName(NotificationAuthorization status)
{
    switch (status) {
    case NotificationAuthorization::notDetermined:
        return "notDetermined";
    case NotificationAuthorization::denied:
        return "denied";
    case NotificationAuthorization::authorized:
        return "authorized";
    }
    // Reached only for a value outside the three enumerators, which is reported as "denied".
    return "denied";
}

std::string_view notificationReachNoteKey(NotificationReach reach)
{
    switch (reach) {
    case NotificationReach::bannersNoButtons:
        return "notif.reach.noButtons";
    case NotificationReach::none:
        return "notif.reach.none";
    case NotificationReach::banners:
    case NotificationReach::startable:
        break;
    }
    // banners and startable need no explanation, so they get an empty key.
    return {};
}

std::string markupEscaped(std::string_view text)
{
    std::string out;
    // The output is at least as long as the input, since each escaped character only grows: "a<b"
    // (3 characters) becomes "a&lt;b" (6).
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace ostrel
