// The General tab: interface language with the restart confirmation, launch
// at login, notifications, the global shortcuts, the onboarding replay and the
// assistant registration (the Claude Code command line, the Claude Desktop entry).
// The tab's state is observable; the widgets only bind to it.
#pragma once

#include "OstrelApp/CopyConfirmation.hpp"
#include "OstrelApp/LoginItem.hpp"
#include "OstrelApp/NotificationBackend.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Settings/SettingsModel.hpp"
#include "OstrelApp/ShortcutBindings.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class Clipboard;
class Executor;
class UserDefaults;

struct GeneralTabSeams {
    LoginItem* loginItem = nullptr;             // none: the toggle is always off
    std::filesystem::path program;              // what the login item starts
    // LanguageSwitch: would the value change the language override; set it
    // (or remove it) and relaunch.
    std::function<bool(const std::string&)> wouldChangeLanguage;
    std::function<void(const std::string&)> applyLanguage;
    // The dirty-editor guard of a relaunch, asking each unsaved editor; it
    // answers once, possibly later: false keeps the application running.
    std::function<void(std::function<void(bool proceed)>)> mayRelaunch;
    std::function<void()> onReopenOnboarding;
    // Asynchronous main-thread calls; each answers through its callback.
    std::function<void(std::function<void(bool)>)> notificationsAuthorized;
    std::function<void(std::function<void()>)> enableNotifications;
    // How this desktop shows banners, read afresh with the permission.
    std::function<NotificationReach()> notificationReach;
    // Calls back each time the notification server appears or goes away,
    // until the subscription ends; the row is read again then.
    std::function<Subscription(std::function<void()>)> watchNotificationService;
    std::shared_ptr<UserDefaults> defaults;     // the onboarding flag
    ShortcutBindings* shortcuts = nullptr;
    // The assistant section's check mark and the shortcut notes are cleared
    // on `main`; without it a note stays until the next stored combination.
    Executor* main = nullptr;
    Clipboard* clipboard = nullptr;
    // Asked at every use; unset: Paths::companionTool(), Paths::claudeDesktopConfigFile().
    std::function<std::filesystem::path()> companionTool;
    std::function<std::filesystem::path()> claudeDesktopConfigFile;
};

// What the assistant registration alert says, by string key; `detail` is the
// error text a failure's body is formatted with.
struct AssistantAlert {
    std::string titleKey;
    std::string bodyKey;
    std::optional<std::string> detail;
    bool operator==(const AssistantAlert&) const = default;
};

// The line under the notifications toggle: hidden while banners show with
// their buttons; otherwise why not, and the button only where it can act.
struct NotificationRowLook {
    bool shown = false;
    std::string_view textKey;
    bool button = false;
    bool operator==(const NotificationRowLook&) const = default;
};
NotificationRowLook notificationRowLook(bool authorized, const std::optional<NotificationReach>& reach);

// Why a recorder's combination was not stored, in the interface's language
// (a taken one names the shortcut that has it); empty for a stored one.
std::string shortcutNoteText(const ShortcutChange& change);

class GeneralTabModel {
public:
    static constexpr std::string_view onboardingDoneKey = "com.vendrix.Ostrel.onboardingComplete";
    static constexpr std::string_view loginToggleFailed = "Launch at login toggle failed: ";
    // How long a recorder's refusal note stays beside it.
    static constexpr std::chrono::seconds shortcutNoteShown{6};

    GeneralTabModel(SettingsModel& settings, GeneralTabSeams seams);

    Observable<bool> launchAtLogin{false};
    Observable<std::string> uiLanguage{std::string("system")};
    Observable<bool> confirmRestart{false};
    Observable<bool> notifAuthorized{true};
    Observable<std::optional<NotificationReach>> notifReach;
    NotificationRowLook notificationRow() const { return notificationRowLook(notifAuthorized, notifReach); }
    CopyConfirmation mcpCommandCopied;
    Observable<bool> showMCPAlert{false};
    const std::string& mcpAlertTitle() const { return mcpAlertTitle_; }
    const std::string& mcpAlertBody() const { return mcpAlertBody_; }
    const std::string& previousUILanguage() const { return previousUILanguage_; }
    SettingsModel& settingsModel() { return settings_; }

    // Each time the tab is shown: login item status, picker, notification row.
    void show();
    void applicationBecameActive();

    // The picker's selection changed to `value`.
    void chooseLanguage(const std::string& value);
    void restart();
    void cancelRestart();

    void setLaunchAtLogin(bool enabled);
    void setShowNotifications(bool shown);
    void enableNotifications();
    void replayOnboarding();

    std::string shortcut(std::string_view name) const;
    // Every road of the tab that sets a shortcut: the store's answer, whose
    // reason (or nothing, once stored) becomes the shortcut's note.
    ShortcutChange setShortcut(std::string_view name, std::string_view combination);
    // The line beside the named recorder: why its last combination was
    // refused; empty again after the next stored one or shortcutNoteShown.
    Observable<std::string>& shortcutNote(std::string_view name);
    // A recorder field takes the keyboard (true) or leaves it: the global
    // hotkeys stand aside meanwhile.
    void setRecordingShortcut(bool recording);
    // A recorder field is done with what it holds: a new combination is
    // stored, nothing recorded ("") keeps the stored one. Returns what the
    // field shows now (also for a refused combination).
    std::string finishShortcut(std::string_view name, std::string_view recorded);
    // The clear control: no shortcut.
    void clearShortcut(std::string_view name);

    // The line that registers the companion tool with Claude Code, for the
    // tool's path at this moment.
    std::string claudeCodeCommand() const;
    // Whether the companion tool is an executable file at its path now: an
    // assistant given a path to nothing would fail at every start. While it
    // is not, the section shows only assistantIntro(), no command and no button.
    bool companionToolPresent() const;
    // The section's first line: what it offers, or that this version has no tool.
    std::string assistantIntro() const;
    // Puts exactly that line on the clipboard as plain text; check mark for
    // 1.5 s. Does nothing while the tool is missing (the button is disabled).
    void copyClaudeCodeCommand();
    // Registers the tool in Claude Desktop's configuration file (on this
    // thread) and presents the outcome; returns what was presented. A missing
    // tool writes nothing and presents the failure alert.
    AssistantAlert addToClaudeDesktop();
    // Texts already looked up.
    void presentMCPAlert(const std::string& title, const std::string& body);
    void dismissMCPAlert() { showMCPAlert = false; }

private:
    void refreshNotifications();
    void relaunchWithChosenLanguage();
    bool loginItemEnabled() const;
    std::filesystem::path companionTool() const;
    AssistantAlert presentAssistantAlert(const AssistantAlert& alert);

    struct ShortcutNote {
        Observable<std::string> text;
        int generation = 0; // only the newest note's clearing clears it
    };
    ShortcutNote& note(std::string_view name);
    void showNote(std::string_view name, const ShortcutChange& change);

    SettingsModel& settings_;
    GeneralTabSeams seams_;
    std::map<std::string, ShortcutNote, std::less<>> notes_;
    std::string previousUILanguage_ = "system";
    std::string mcpAlertTitle_;
    std::string mcpAlertBody_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Subscription notificationService_;
};

} // namespace ostrel
