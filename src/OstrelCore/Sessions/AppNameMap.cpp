/*
 * Maps call-application identifiers to a display name and a short kind word by linear, exact
 * lookup in two fixed tables. kind treats Chrome on its own: the answer is "meet" when the
 * foreground window title contains "meet" in any case, and "call" otherwise. An absent or unknown
 * identifier gives "call" from kind and nothing from displayName.
 */
#include "OstrelCore/Sessions/AppNameMap.hpp"

#include "OstrelCore/Audio/CallAppIdentifiers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace ostrel::AppNameMap {

namespace {

// Discord's and Chrome's identifiers are spelled as the capture side reports
// them ("com.hnc.Discord", "com.google.Chrome"); in lower case they never match.
// Webex records as the registry's identifier; the older one's row stays.
namespace id = CallAppIdentifiers;
constexpr std::string_view chrome = id::chrome;

// Both Webex identifiers give the same name. Chrome has a name here but no row in kinds, because
// kind answers for it before looking at that table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> names{{
    {id::zoom, "Zoom"},
    {id::teams, "Microsoft Teams"},
    {id::slack, "Slack"},
    {id::discord, "Discord"},
    {"com.webex.meetingmanager", "Webex"},
    {id::webexMeetings, "Webex"},
    {chrome, "Google Chrome"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kinds{{
    {id::zoom, "zoom"},
    {id::teams, "teams"},
    {id::slack, "slack"},
    {id::discord, "discord"},
    {"com.webex.meetingmanager", "webex"},
    {id::webexMeetings, "webex"},
}};

template <size_t N>
std::optional<std::string_view> find(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                     std::string_view id)
{
    for (const auto& [key, value] : table)
        if (key == id)
            return value;
    return std::nullopt;
}

bool containsMeet(std::string_view title)
{
    constexpr std::string_view word = "meet";
    // Each title character is lowered and compared with the lowercase word, so "Google Meet"
    // matches.
    return std::search(title.begin(), title.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != title.end();
}

} // namespace

std::optional<std::string> displayName(std::optional<std::string_view> appId)
{
    if (!appId)
        return std::nullopt;
    const auto name = find(names, *appId);
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

std::string kind(std::optional<std::string_view> appId, std::optional<std::string_view> foregroundWindowTitle)
{
    if (!appId)
        return "call";
    if (*appId == chrome)
        return foregroundWindowTitle && containsMeet(*foregroundWindowTitle) ? "meet" : "call";
    // An identifier with no row, including one known only to names, gives "call".
    return std::string(find(kinds, *appId).value_or("call"));
}

} // namespace ostrel::AppNameMap
