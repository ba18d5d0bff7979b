// The General tab: interface language with the restart confirmation, launch
// at login, notifications, the global shortcuts and the onboarding replay.
// The tab's state is observable; the widgets only bind to it.
#pragma once

#include "OstrelApp/LoginItem.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Settings/SettingsModel.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

class ShortcutBindings;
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
    std::shared_ptr<UserDefaults> defaults;     // the onboarding flag
    ShortcutBindings* shortcuts = nullptr;
};

class GeneralTabModel {
public:
    static constexpr std::string_view onboardingDoneKey = "com.vendrix.Ostrel.onboardingComplete";
    static constexpr std::string_view loginToggleFailed = "Launch at login toggle failed: ";

    GeneralTabModel(SettingsModel& settings, GeneralTabSeams seams);

    Observable<bool> launchAtLogin{false};
    Observable<std::string> uiLanguage{std::string("system")};
    Observable<bool> confirmRestart{false};
    Observable<bool> notifAuthorized{true};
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
    bool setShortcut(std::string_view name, std::string_view combination);

private:
    void refreshNotifications();
    void relaunchWithChosenLanguage();
    bool loginItemEnabled() const;

    SettingsModel& settings_;
    GeneralTabSeams seams_;
    std::string previousUILanguage_ = "system";
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ostrel
