/*
 * Backs the General settings tab: most actions set an observable, write one field through
 * SettingsModel::change, or call an injected seam. Seam callbacks that may arrive later
 * (notification permission, the relaunch guard, a note's delayed clearing) hold a weak_ptr to
 * alive_, which the model alone owns, so they do nothing once it is destroyed. A language change
 * takes two steps: chooseLanguage either stores the value or raises confirmRestart, and restart or
 * cancelRestart settles it. Shortcut notes live per name in notes_, each with a generation
 * counter.
 */
#include "OstrelApp/Settings/GeneralTabModel.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/CompanionTool.hpp"
#include "OstrelApp/SystemLog.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/MCP/ClaudeDesktopRegistration.hpp"
#include "OstrelCore/MCP/MCPActivation.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>

namespace ostrel {

// mcpCommandCopied is declared before seams_, so it is built first and reads seams.main from the
// parameter before that is moved; the watch subscription is held in notificationService_ for as
// long as the model.
GeneralTabModel::GeneralTabModel(SettingsModel& settings, GeneralTabSeams seams)
    : mcpCommandCopied(seams.main), settings_(settings), seams_(std::move(seams))
{
    // A server that starts (or ends) while the tab is open changes the row at once.
    if (seams_.watchNotificationService)
        notificationService_ = seams_.watchNotificationService([this] { refreshNotifications(); });
}

// No login item, or a status query that throws, both read as off.
bool GeneralTabModel::loginItemEnabled() const
{
    try {
        return seams_.loginItem && seams_.loginItem->status() == LoginItemStatus::enabled;
    } catch (const std::exception&) {
        return false;
    }
}

void GeneralTabModel::show()
{
    launchAtLogin = loginItemEnabled();
    uiLanguage = settings_.settings().uiLanguage;
    // Reset to the stored value on each show, so a later cancel returns to what is stored rather
    // than to an earlier pick.
    previousUILanguage_ = settings_.settings().uiLanguage;
    refreshNotifications();
}

void GeneralTabModel::applicationBecameActive() { refreshNotifications(); }

// Only none and bannersNoButtons take the first branch, so the dereference never meets an empty
// optional. Cases: reach none gives its note and no button, whatever the permission; no reach and
// authorized hides the row; not authorized gives the disabled text with the button.
NotificationRowLook notificationRowLook(bool authorized, const std::optional<NotificationReach>& reach)
{
    // Call prompts ask in the menu then; "Turn On" could start or open nothing.
    if (reach == NotificationReach::none || reach == NotificationReach::bannersNoButtons)
        return {true, notificationReachNoteKey(*reach), false};
    if (authorized)
        return {};
    return {true, "settings.notifications.disabled", true};
}

void GeneralTabModel::refreshNotifications()
{
    // The reach is read at once; the permission answer comes later through the callback.
    if (seams_.notificationReach)
        notifReach = seams_.notificationReach();
    if (!seams_.notificationsAuthorized)
        return;
    // Answers may overlap; whichever arrives last is shown.
    seams_.notificationsAuthorized([this, alive = std::weak_ptr<bool>(alive_)](bool authorized) {
        if (alive.lock())
            notifAuthorized = authorized;
    });
}

void GeneralTabModel::chooseLanguage(const std::string& value)
{
    // Taken before the overwrite, so it is the value the picker held before this selection.
    const std::string old = uiLanguage.get();
    uiLanguage = value;
    // Example: stored "system", the user picks a language that changes the override;
    // previousUILanguage_ becomes "system", the confirmation opens and nothing is stored yet.
    if (seams_.wouldChangeLanguage && seams_.wouldChangeLanguage(value)) {
        previousUILanguage_ = old;
        confirmRestart = true;
        return;
    }
    settings_.change(&OstrelSettings::uiLanguage, value);
}

void GeneralTabModel::cancelRestart()
{
    confirmRestart = false;
    // Goes through chooseLanguage again, so the picker shows the earlier value and it is stored,
    // unless the seam says that value too needs a restart.
    chooseLanguage(previousUILanguage_);
}

void GeneralTabModel::restart()
{
    confirmRestart = false;
    // Without a guard the relaunch happens at once.
    if (!seams_.mayRelaunch) {
        relaunchWithChosenLanguage();
        return;
    }
    // The editors' questions may outlive the tab.
    seams_.mayRelaunch([this, alive = std::weak_ptr<bool>(alive_)](bool proceed) {
        if (!alive.lock())
            return;
        if (proceed)
            relaunchWithChosenLanguage();
        else
            cancelRestart();
    });
}

void GeneralTabModel::relaunchWithChosenLanguage()
{
    const std::string value = uiLanguage.get();
    // Stored before applyLanguage, so the record already holds the new language when the relaunch
    // starts.
    settings_.change(&OstrelSettings::uiLanguage, value);
    if (seams_.applyLanguage)
        seams_.applyLanguage(value);
}

void GeneralTabModel::setLaunchAtLogin(bool enabled)
{
    // The toggle follows the click at once; a failure corrects it below.
    launchAtLogin = enabled;
    bool failed = false;
    try {
        // A missing login item goes through the same logging path as a failing one.
        if (!seams_.loginItem)
            throw std::runtime_error("no login item on this desktop");
        if (enabled)
            seams_.loginItem->registerItem(seams_.program);
        else
            seams_.loginItem->unregisterItem();
    } catch (const std::exception& e) {
        SystemLog::write(std::string(loginToggleFailed) + e.what());
        failed = true;
    }
    // The preference is stored as requested either way; only the toggle is read back from the
    // system after a failure.
    settings_.change(&OstrelSettings::launchAtLogin, enabled);
    // A failed registration must not look done.
    if (failed)
        launchAtLogin = loginItemEnabled();
}

void GeneralTabModel::setShowNotifications(bool shown)
{
    settings_.change(&OstrelSettings::showNotifications, shown);
}

void GeneralTabModel::enableNotifications()
{
    if (!seams_.enableNotifications)
        return;
    // Once the seam reports back, the row is read again to show the new permission.
    seams_.enableNotifications([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            refreshNotifications();
    });
}

void GeneralTabModel::replayOnboarding()
{
    if (seams_.defaults)
        seams_.defaults->set(onboardingDoneKey, false);
    if (seams_.onReopenOnboarding)
        seams_.onReopenOnboarding();
}

std::string GeneralTabModel::shortcut(std::string_view name) const
{
    return seams_.shortcuts ? seams_.shortcuts->combination(name) : std::string();
}

ShortcutChange GeneralTabModel::setShortcut(std::string_view name, std::string_view combination)
{
    // Without bindings the result counts as notStored, so the recorder still gets a note.
    const ShortcutChange change = seams_.shortcuts ? seams_.shortcuts->setCombination(name, combination)
                                                   : ShortcutChange{ShortcutChange::Outcome::notStored, {}};
    showNote(name, change);
    return change;
}

std::string shortcutNoteText(const ShortcutChange& change)
{
    using Outcome = ShortcutChange::Outcome;
    const auto& strings = AppStrings::shared();
    switch (change.outcome) {
    case Outcome::stored:
        return {};
    case Outcome::taken:
        // The holder's name is looked up as "settings.shortcut." plus the holder.
        return strings.format("settings.shortcut.taken", {strings.text("settings.shortcut." + change.holder)});
    case Outcome::notGlobal:
        return strings.text("settings.shortcut.needsModifier");
    case Outcome::notACombination:
        return strings.text("settings.shortcut.notACombination");
    // Breaks out to the shared text below, which any unlisted outcome also reaches.
    case Outcome::notStored:
        break;
    }
    return strings.text("settings.shortcut.notStored");
}

GeneralTabModel::ShortcutNote& GeneralTabModel::note(std::string_view name)
{
    // Creates an empty note on first use; std::map nodes never move, so the returned Observable
    // reference stays valid for bindings.
    return notes_.try_emplace(std::string(name)).first->second;
}

Observable<std::string>& GeneralTabModel::shortcutNote(std::string_view name) { return note(name).text; }

void GeneralTabModel::showNote(std::string_view name, const ShortcutChange& change)
{
    ShortcutNote& shown = note(name);
    // Example: refusals at 0 s and 3 s get generations 1 and 2; the first clear at 6 s sees 2 and
    // leaves the text, the second at 9 s clears it.
    const int generation = ++shown.generation;
    shown.text = shortcutNoteText(change);
    // A stored change has already emptied the text; without an executor a refusal stays until the
    // next stored combination.
    if (change.stored() || !seams_.main)
        return;
    // The name is copied because the string_view may not outlive the delay.
    seams_.main->postAfter(shortcutNoteShown, [this, alive = std::weak_ptr<bool>(alive_), name = std::string(name),
                                               generation] {
        if (!alive.lock())
            return;
        ShortcutNote& current = note(name);
        if (current.generation == generation)
            current.text = std::string();
    });
}

void GeneralTabModel::setRecordingShortcut(bool recording)
{
    if (seams_.shortcuts)
        seams_.shortcuts->setRecording(recording);
}

std::string GeneralTabModel::finishShortcut(std::string_view name, std::string_view recorded)
{
    // A field left after a modifier alone, or without a key, is empty: that
    // is no choice, and only the clear control removes a shortcut.
    if (!recorded.empty())
        setShortcut(name, recorded);
    // Reads the store back, so a refused combination shows the one still stored.
    return shortcut(name);
}

// The empty combination goes through setShortcut, so the store decides the outcome and the note.
void GeneralTabModel::clearShortcut(std::string_view name) { setShortcut(name, ""); }

std::filesystem::path GeneralTabModel::companionTool() const
{
    // Read at every call, so a tool installed or removed meanwhile is seen.
    return seams_.companionTool ? seams_.companionTool() : Paths::companionTool();
}

std::string GeneralTabModel::claudeCodeCommand() const
{
    return MCPActivation::claudeCodeCommand(companionTool().string());
}

bool GeneralTabModel::companionToolPresent() const { return CompanionTool::isInstalled(companionTool()); }

std::string GeneralTabModel::assistantIntro() const
{
    return companionToolPresent() ? AppStrings::shared().text("settings.mcp.intro") : CompanionTool::absentText();
}

void GeneralTabModel::copyClaudeCodeCommand()
{
    if (!companionToolPresent())
        return;
    if (seams_.clipboard)
        seams_.clipboard->setPlainText(claudeCodeCommand());
    // The check mark shows even when no clipboard seam is set.
    mcpCommandCopied.pressed();
}

AssistantAlert GeneralTabModel::addToClaudeDesktop()
{
    const auto configFile = seams_.claudeDesktopConfigFile ? seams_.claudeDesktopConfigFile()
                                                           : Paths::claudeDesktopConfigFile();
    // Claude Desktop missing is still said first (the core writes nothing then);
    // a missing tool is a failure, never an entry that starts nothing.
    std::error_code error;
    // The error_code overload turns a failing check into false instead of throwing. A missing
    // configuration folder falls through to the core, which reports assistantNotInstalled; only an
    // existing folder with a missing tool gets the failure alert here.
    if (std::filesystem::exists(configFile.parent_path(), error) && !companionToolPresent())
        return presentAssistantAlert({"settings.mcp.desktop.failed.title", "settings.mcp.desktop.failed.body",
                                      CompanionTool::absentText()});
    AssistantAlert alert;
    try {
        const auto result = ClaudeDesktopRegistration::add(configFile, companionTool().string());
        // Every other outcome the core returns is shown as success.
        if (result.outcome == ClaudeDesktopRegistration::Outcome::assistantNotInstalled)
            alert = {"settings.mcp.desktop.notFound.title", "settings.mcp.desktop.notFound.body", std::nullopt};
        else
            alert = {"settings.mcp.desktop.success.title", "settings.mcp.desktop.success.body", std::nullopt};
    } catch (const std::exception& e) {
        // The core's errors (MergeError, system_error) carry readable texts.
        alert = {"settings.mcp.desktop.failed.title", "settings.mcp.desktop.failed.body", std::string(e.what())};
    }
    return presentAssistantAlert(alert);
}

AssistantAlert GeneralTabModel::presentAssistantAlert(const AssistantAlert& alert)
{
    const auto& strings = AppStrings::shared();
    // Only an alert with a detail formats its body with it; the others use the plain text.
    presentMCPAlert(strings.text(alert.titleKey), alert.detail ? strings.format(alert.bodyKey, {*alert.detail})
                                                               : strings.text(alert.bodyKey));
    return alert;
}

void GeneralTabModel::presentMCPAlert(const std::string& title, const std::string& body)
{
    mcpAlertTitle_ = title;
    mcpAlertBody_ = body;
    // Every presentation notifies, even one over an alert not yet dismissed.
    showMCPAlert = false;
    showMCPAlert = true;
}

} // namespace ostrel
