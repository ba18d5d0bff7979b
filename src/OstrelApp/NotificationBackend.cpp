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
    return "denied";
}

std::string markupEscaped(std::string_view text)
{
    std::string out;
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
