/*
 * Classifies application identifiers against fixed tables: known call applications with display
 * names, helper processes mapped to their main application, and identifiers that never count as a
 * call. The arrays are copied into hash containers once, on first use, and every lookup is exact.
 * classify finds an identifier's family through canonicalAppId, then tests the ignored sets before
 * the known names; anything else is unknown.
 */
#include "OstrelCore/Audio/CallAppRegistry.hpp"

#include "OstrelCore/Audio/CallAppIdentifiers.hpp"

#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ostrel::CallAppRegistry {
namespace {

namespace id = CallAppIdentifiers;
using Pair = std::pair<std::string_view, std::string_view>;

// Several identifiers share a display name, so names are not unique. The declared size must equal
// the number of entries: with fewer, the trailing pairs would be empty views, and the map would
// treat the empty identifier as a known application.
constexpr std::array<Pair, 47> knownApps{{
    {id::zoom, "Zoom"},
    {id::teams, "Microsoft Teams"},
    {id::teamsClassic, "Microsoft Teams"},
    {id::webexMeetings, "Webex"},
    {id::facetime, "FaceTime"},
    {"com.tencent.tencentmeeting", "VooV Meeting"},
    {"app.tuple.app", "Tuple"},
    {"com.gather.Gather", "Gather"},
    {"com.electron.dialpad", "Dialpad"},
    {"com.electron.uberconference", "Dialpad Meetings"},
    {"io.aircall.phone", "Aircall"},
    {"com.skype.skype", "Skype"},
    {"com.larksuite.larkApp", "Lark"},
    {"com.clickup.desktop-app", "ClickUp"},
    {id::slack, "Slack"},
    {id::discord, "Discord"},
    {"net.whatsapp.WhatsApp", "WhatsApp"},
    {"public.whatsapp.desktop", "WhatsApp"},
    {"ru.keepcoder.Telegram", "Telegram"},
    {"org.telegram.desktop", "Telegram"},
    {"org.whispersystems.signal-desktop", "Signal"},
    {"ru.yandex.telemost", "Yandex Telemost"},
    {"ru.yandex.desktop.telemost", "Yandex Telemost"},
    {"com.vk.calls", "VK Calls"},
    {"com.vk.messenger", "VK Messenger"},
    {"ru.trueconf.client", "TrueConf"},
    {"com.trueconf.TrueConf", "TrueConf"},
    {"ru.sber.jazz", "SberJazz"},
    {"ru.megafon.dion", "DION"},
    {"com.kontur.talk", "Kontur.Talk"},
    {id::chrome, "Chrome"},
    {"com.google.Chrome.beta", "Chrome Beta"},
    {"com.google.Chrome.canary", "Chrome Canary"},
    {"com.google.Chrome.dev", "Chrome Dev"},
    {"org.chromium.Chromium", "Chromium"},
    {id::safari, "Safari"},
    {"org.mozilla.firefox", "Firefox"},
    {"com.microsoft.edgemac", "Microsoft Edge"},
    {"com.brave.Browser", "Brave"},
    {"com.vivaldi.Vivaldi", "Vivaldi"},
    {"com.operasoftware.Opera", "Opera"},
    {"company.thebrowser.Browser", "Arc"},
    {"company.thebrowser.dia", "Dia"},
    {"app.zen-browser.zen", "Zen Browser"},
    {"ai.perplexity.comet", "Comet"},
    {"com.openai.atlas", "ChatGPT Atlas"},
    {"ru.yandex.desktop.yandex-browser", "Yandex Browser"},
}};

// Every target here is also a key of knownApps, so a helper process classifies under its main
// application's name instead of as unknown.
constexpr std::array<Pair, 5> helperToCanonical{{
    {"com.apple.avconferenced", id::facetime},
    {"com.apple.WebKit.GPU", id::safari},
    {"Cisco-Systems.Spark", id::webexMeetings},
    {"company.thebrowser.browser.helper", "company.thebrowser.Browser"},
    {"io.aircall.workspace.helper", "io.aircall.phone"},
}};

// Dictation, recording, editing, terminal, assistant and launcher
// applications, the system's sound settings, and this system itself.
constexpr std::array<std::string_view, 25> ignoredApps{
    "com.vendrix.Ostrel",
    "com.vendrix.ostrel",
    "com.vendrix.OstrelService",
    "com.electron.wispr-flow",
    "com.seewillow.WillowMac",
    "com.superduper.superwhisper",
    "com.quenlordavix.VoiceInk",
    "com.goodsnooze.macwhisper",
    "com.descript.beachcube",
    "com.apple.VoiceMemos",
    "com.electron.aqua-voice",
    "dev.warp.Warp-Stable",
    "com.exafunction.windsurf",
    "com.microsoft.VSCode",
    "com.todesktop.230313mzl4w4u92",
    "so.cap.desktop",
    "com.timpler.screenstudio",
    "com.loom.desktop",
    "com.obsproject.obs-studio",
    "com.openai.chat",
    "com.openai.codex",
    "com.anthropic.claudefordesktop",
    "com.raycast.macos",
    "com.apple.garageband10",
    "com.apple.Sound-Settings.extension",
};

// The Linux desktop's volume controls, which hold a stream on every source for
// their meters; ignored like the system's sound settings above.
constexpr std::array<std::string_view, 5> volumeControlApps{
    id::pavucontrol, id::pavucontrolQt, id::gnomeSettings, id::kmix, id::pasystray,
};

// The containers hold string_views into the arrays' literals, which last for the whole program, so
// no text is copied.
struct Tables {
    std::unordered_map<std::string_view, std::string_view> known{knownApps.begin(), knownApps.end()};
    std::unordered_map<std::string_view, std::string_view> helpers{helperToCanonical.begin(), helperToCanonical.end()};
    std::unordered_set<std::string_view> ignored{ignoredApps.begin(), ignoredApps.end()};
    std::unordered_set<std::string_view> volumeControls{volumeControlApps.begin(), volumeControlApps.end()};
};

const Tables& tables()
{
    // A function-local static is built once, on the first call from any lookup, and its
    // initialisation is thread-safe.
    static const Tables t;
    return t;
}

} // namespace

std::optional<std::string_view> knownAppName(std::string_view appId)
{
    const auto& known = tables().known;
    const auto it = known.find(appId);
    return it == known.end() ? std::nullopt : std::optional(it->second);
}

bool isIgnored(std::string_view appId)
{
    return tables().ignored.contains(appId) || tables().volumeControls.contains(appId);
}

std::optional<std::string_view> helperCanonical(std::string_view appId)
{
    const auto& helpers = tables().helpers;
    const auto it = helpers.find(appId);
    return it == helpers.end() ? std::nullopt : std::optional(it->second);
}

std::string canonicalAppId(std::string_view appId)
{
    // A helper maps straight to its main application, before any prefix matching is tried.
    if (const auto main = helperCanonical(appId))
        return std::string(*main);
    // An identifier that is listed itself is kept whole, even when a shorter listed identifier is
    // a prefix of it.
    if (knownAppName(appId) || isIgnored(appId))
        return std::string(appId);
    // A key K matches when the identifier is K + "." + more, so each candidate
    // ends right before a dot: trying the dots from the right finds the longest.
    for (auto dot = appId.rfind('.'); dot != std::string_view::npos && dot > 0; dot = appId.rfind('.', dot - 1)) {
        // For example, if "a.b" is known, "a.b.c.d" tries "a.b.c" and then "a.b", which is
        // returned. The dot > 0 bound ends the loop at a leading dot, so dot - 1 never wraps.
        const auto prefix = appId.substr(0, dot);
        if (knownAppName(prefix) || isIgnored(prefix))
            return std::string(prefix);
    }
    // When no family is found, the identifier stands as its own family.
    return std::string(appId);
}

Classification classify(std::string_view appId)
{
    if (appId.empty())
        return Classification::unknown();
    std::string canonical = canonicalAppId(appId);
    // Ignored is checked before known, so an identifier in both tables would be ignored.
    if (isIgnored(canonical))
        return Classification::ignored();
    if (const auto name = knownAppName(canonical))
        return Classification::knownCallApp(std::move(canonical), std::string(*name));
    return Classification::unknown();
}

// These count the built containers, where a duplicate identifier in an array collapses into one
// entry, so a count falls below its array's size. ignoredCount leaves out the volume controls.
std::size_t knownAppCount() { return tables().known.size(); }
std::size_t helperCount() { return tables().helpers.size(); }
std::size_t ignoredCount() { return tables().ignored.size(); }

} // namespace ostrel::CallAppRegistry
