/*
 * Turns what a sound server reports about an audio stream's process into one registry identifier.
 * resolve passes each client text through sanitize and fills a missing Flatpak or Snap id from the
 * cgroup line. It then tries the sources in a fixed order against the exact-match alias table.
 * Chrome binaries are routed to chromeChannel, which picks the channel by executable path. When
 * nothing matches, it returns an "exe:" identity built from the Snap name, binary or application
 * name, or an empty string when all of those are empty.
 */
#include "OstrelPlatform/Audio/ProcessIdentity.hpp"

#include "OstrelCore/Audio/CallAppIdentifiers.hpp"

#include <algorithm>
#include <utility>

namespace ostrel::ProcessIdentity {
namespace {

namespace ids = CallAppIdentifiers;

// Linux binaries, Flatpak ids and Snap names of the registry's applications.
// Keys are exact (case-sensitive), as the registry's are.
constexpr std::pair<std::string_view, std::string_view> aliases[] = {
    // meetings and messengers
    {"zoom", ids::zoom},
    {"zoom.real", ids::zoom},
    {"ZoomWebviewHost", ids::zoom},
    {"us.zoom.Zoom", ids::zoom},
    {"zoom-client", ids::zoom},
    {"teams", ids::teamsClassic},
    {"teams-for-linux", ids::teams},
    {"com.github.IsmaelMartinez.teams_for_linux", ids::teams},
    {"skypeforlinux", "com.skype.skype"},
    {"com.skype.Client", "com.skype.skype"},
    {"skype", "com.skype.skype"},
    {"slack", ids::slack},
    {"com.slack.Slack", ids::slack},
    {"Discord", ids::discord},
    {"discord", ids::discord},
    {"com.discordapp.Discord", ids::discord},
    {"telegram-desktop", "org.telegram.desktop"},
    {"Telegram", "org.telegram.desktop"},
    {"signal-desktop", "org.whispersystems.signal-desktop"},
    {"org.signal.Signal", "org.whispersystems.signal-desktop"},
    {"webex", "com.cisco.webexmeetingsapp"},
    {"CiscoCollabHost", "com.cisco.webexmeetingsapp"},
    {"whatsapp-for-linux", "net.whatsapp.WhatsApp"},
    {"TrueConf", "ru.trueconf.client"},
    {"trueconf", "ru.trueconf.client"},
    {"gather", "com.gather.Gather"},
    {"tuple", "app.tuple.app"},
    // browsers (Chrome channels are told apart by executable path)
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"firefox-bin", "org.mozilla.firefox"},
    {"Firefox", "org.mozilla.firefox"},
    {"chromium", "org.chromium.Chromium"},
    {"chromium-browser", "org.chromium.Chromium"},
    {"Chromium", "org.chromium.Chromium"},
    {"com.google.Chrome", "com.google.Chrome"},
    {"brave", "com.brave.Browser"},
    {"brave-browser", "com.brave.Browser"},
    {"com.brave.Browser", "com.brave.Browser"},
    {"vivaldi-bin", "com.vivaldi.Vivaldi"},
    {"opera", "com.operasoftware.Opera"},
    {"msedge", "com.microsoft.edgemac"},
    {"com.microsoft.Edge", "com.microsoft.edgemac"},
    {"yandex_browser", "ru.yandex.desktop.yandex-browser"},
    {"zen", "app.zen-browser.zen"},
    {"app.zen_browser.zen", "app.zen-browser.zen"},
    // recorders, editors and tools the registry ignores
    {"obs", "com.obsproject.obs-studio"},
    {"com.obsproject.Studio", "com.obsproject.obs-studio"},
    {"obs-studio", "com.obsproject.obs-studio"},
    {"code", "com.microsoft.VSCode"},
    {"com.visualstudio.code", "com.microsoft.VSCode"},
    // volume controls hold streams on every source for their meters
    {"pavucontrol", ids::pavucontrol},
    {"pavucontrol-qt", ids::pavucontrolQt},
    {"org.pulseaudio.pavucontrol", ids::pavucontrol},
    {"gnome-control-center", ids::gnomeSettings},
    {"pasystray", ids::pasystray},
    {"kmix", ids::kmix},
    // our own programs
    {"ostrel", "com.vendrix.Ostrel"},
    {"Ostrel", "com.vendrix.Ostrel"},
    {"OstrelService", "com.vendrix.OstrelService"},
    {"ostrel-service", "com.vendrix.OstrelService"},
    {"ostrelctl", "com.vendrix.ostrel"},
};

// None of these names are in the alias table. resolve tests them before the table so that
// chromeChannel can pick the channel from the executable path.
bool isChromeBinary(std::string_view binary)
{
    return binary == "chrome" || binary == "google-chrome" || binary == "google-chrome-stable"
        || binary == "google-chrome-beta" || binary == "google-chrome-unstable";
}

// Chrome installs each channel in its own folder under /opt/google.
std::string chromeChannel(std::string_view binary, std::string_view executablePath)
{
    const auto has = [](std::string_view text, std::string_view part) {
        return text.find(part) != std::string_view::npos;
    };
    // Beta and unstable are tested before the "/chromium" substring, and any other path falls to
    // stable Chrome. For example, binary "chrome" at "/opt/google/chrome-beta/chrome" gives
    // "com.google.Chrome.beta".
    if (has(executablePath, "/chrome-beta/") || binary == "google-chrome-beta")
        return "com.google.Chrome.beta";
    if (has(executablePath, "/chrome-unstable/") || binary == "google-chrome-unstable")
        return "com.google.Chrome.dev";
    if (has(executablePath, "/chromium"))
        return "org.chromium.Chromium";
    return std::string(ids::chrome);
}

// The bracketed part of a cgroup line's last path component, between
// `prefix` and the final "-<number>.scope" or "-<id>.scope".
std::optional<std::string> scopeName(std::string_view cgroup, std::string_view prefix)
{
    // Trace: for "…/app-flatpak-us.zoom.Zoom-1234.scope", rest becomes "us.zoom.Zoom-1234.scope",
    // then "us.zoom.Zoom-1234", and the last dash yields "us.zoom.Zoom". The first occurrence of
    // the prefix is used.
    const auto at = cgroup.find(prefix);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto rest = cgroup.substr(at + prefix.size());
    const auto end = rest.find(".scope");
    if (end == std::string_view::npos)
        return std::nullopt;
    rest = rest.substr(0, end);
    // rfind keeps dashes inside the name, so "org.foo-bar-5.scope" gives "org.foo-bar". A dash at
    // 0 means the name is empty, as in "app-flatpak--5.scope", so that case returns nullopt.
    const auto dash = rest.rfind('-');
    if (dash == std::string_view::npos || dash == 0)
        return std::nullopt;
    return std::string(rest.substr(0, dash));
}

// Sanitized again because the four-byte "exe:" prefix can push a name past maxLength. A 128-byte
// binary becomes 132 bytes and is cut back to 128.
std::string exeIdentity(std::string_view name)
{
    return sanitize("exe:" + std::string(name));
}

} // namespace

// Linear scan in which the first exact key wins. Matching is case-sensitive, which is why
// "Discord" and "discord" are separate entries. An empty or unknown name gives nullopt.
std::optional<std::string> alias(std::string_view name)
{
    for (const auto& [key, value] : aliases)
        if (key == name)
            return std::string(value);
    return std::nullopt;
}

std::string sanitize(std::string_view text)
{
    std::string out;
    out.reserve(std::min(text.size(), maxLength));
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Drops only C0 controls and DEL. Bytes from 0x80 up are kept as they are, so multibyte
        // characters pass unchanged.
        if (byte < 0x20 || byte == 0x7f)
            continue;
        out.push_back(c);
    }
    if (out.size() > maxLength) {
        std::size_t cut = maxLength;
        // Step back over continuation bytes so no UTF-8 sequence is split.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

std::optional<std::string> flatpakIDFromCgroup(std::string_view cgroup)
{
    auto id = scopeName(cgroup, "app-flatpak-");
    if (!id || id->empty())
        return std::nullopt;
    return id;
}

std::optional<std::string> snapNameFromCgroup(std::string_view cgroup)
{
    // "snap.<name>.<app>-<id>.scope": the name ends at the next dot.
    const auto at = cgroup.find("/snap.");
    if (at == std::string_view::npos)
        return std::nullopt;
    // 6 is the length of "/snap.". Unlike the Flatpak parser, this does not require ".scope". The
    // name is everything before the next dot, and a dot right after the prefix gives nullopt.
    const auto rest = cgroup.substr(at + 6);
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return std::string(rest.substr(0, dot));
}

std::string resolve(const StreamIdentityFacts& facts)
{
    const auto applicationID = sanitize(facts.applicationID);
    const auto binary = sanitize(facts.binary);
    const auto applicationName = sanitize(facts.applicationName);
    // A cgroup-derived id is used only when the matching property is empty. It is sanitized too,
    // because the cgroup text is not otherwise filtered.
    auto flatpak = sanitize(facts.flatpakID);
    if (flatpak.empty())
        flatpak = sanitize(flatpakIDFromCgroup(facts.cgroup).value_or(""));
    auto snap = sanitize(facts.snapName);
    if (snap.empty())
        snap = sanitize(snapNameFromCgroup(facts.cgroup).value_or(""));

    // Application and Flatpak ids are returned even when no alias exists. Snap names, binaries and
    // application names count here only when aliased, and otherwise fall to the "exe:" forms
    // below. So an unaliased Flatpak "org.example.App" is returned as it is, while an unaliased
    // binary "foo" becomes "exe:foo".
    if (!applicationID.empty())
        return alias(applicationID).value_or(applicationID);
    if (!flatpak.empty())
        return alias(flatpak).value_or(flatpak);
    if (!snap.empty())
        if (auto known = alias(snap))
            return *known;
    if (!binary.empty()) {
        // A Chrome binary returns here in every case, so the application name is never consulted
        // for it.
        if (isChromeBinary(binary))
            return chromeChannel(binary, facts.executablePath);
        if (auto known = alias(binary))
            return *known;
    }
    if (!applicationName.empty())
        if (auto known = alias(applicationName))
            return *known;
    // The fallback order is Snap name, then binary, then application name. A Snap "foo" with
    // binary "bar" gives "exe:foo".
    if (!snap.empty())
        return exeIdentity(snap);
    if (!binary.empty())
        return exeIdentity(binary);
    if (!applicationName.empty())
        return exeIdentity(applicationName);
    return {};
}

} // namespace ostrel::ProcessIdentity
