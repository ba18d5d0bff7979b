// The program's settings root offscreen: the window the factory builds holds
// SettingsView over models whose seams are the coordinator's arguments and
// the program's services.
#include "OstrelApp/Coordinator/Views/AuxiliaryWindowShell.hpp"
#include "OstrelApp/Coordinator/Views/QtAuxiliaryWindowFactory.hpp"
#include "OstrelApp/Coordinator/Views/SettingsWindowRoot.hpp"
#include "OstrelApp/LoginItem.hpp"
#include "OstrelApp/Settings/Views/SettingsView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QApplication>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Registering records the program path, and the status is enabled exactly while a path is held.
struct RecordingLoginItem final : LoginItem {
    std::filesystem::path registered;
    LoginItemStatus status() override { return registered.empty() ? LoginItemStatus::disabled : LoginItemStatus::enabled; }
    void registerItem(const std::filesystem::path& program) override { registered = program; }
    void unregisterItem() override { registered.clear(); }
};

TEST(SettingsWindowRoot, TheFactoryBuildsTheWindowOverTheArgumentsAndServices)
{
    ManualExecutor main;
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    // Onboarding starts marked complete, so replayOnboarding clearing the flag can be seen.
    defaults->set("com.vendrix.Ostrel.onboardingComplete", true);
    auto store = std::make_shared<InMemorySettingsStore>();
    RecordingLoginItem loginItem;
    bool authorized = false;
    int enables = 0, reopens = 0, picks = 0;
    std::vector<std::string> languageCalls;

    SettingsWindowServices services;
    services.defaults = defaults;
    services.loginItem = &loginItem;
    services.program = "/opt/ostrel/bin/Ostrel";
    // Only "en" counts as a change, so choosing it leads to the restart confirmation.
    services.wouldChangeLanguage = [](const std::string& code) { return code == "en"; };
    services.applyLanguage = [&](const std::string& code) { languageCalls.push_back("apply " + code); };
    // The guard logs itself and agrees at once, so its order against applyLanguage shows in
    // languageCalls.
    services.mayRelaunch = [&](std::function<void(bool)> proceed) {
        languageCalls.push_back("guard");
        proceed(true);
    };
    // One device; the microphone list later holds two entries with this device second.
    services.inputDevices = [] { return std::vector<InputDeviceEntry>{{"alsa_input.usb", "USB Microphone"}}; };
    // Counts picker calls; none are expected because the busy library stops the choice first.
    services.pickFolder = [&]() -> std::optional<std::filesystem::path> {
        ++picks;
        return std::nullopt;
    };
    services.home = "/home/user";
    services.defaultLibraryRoot = "/home/user/Documents/Ostrel";
    // Only the settings maker is given; help and audio diagnostics have no root.
    QtAuxiliaryWindowFactory factory(main, defaults, {},
                                     {.settingsRoot = SettingsWindowRoot::maker(services), .helpRoot = nullptr,
                                      .audioDiagnosticsRoot = nullptr});

    SettingsWindowArguments arguments;
    arguments.store = store;
    arguments.onReopenOnboarding = [&] { ++reopens; };
    // The library reports it is transcribing, so choosing a folder raises the busy alert instead
    // of the picker.
    arguments.libraryBusy = [] { return std::optional<LibraryBusy>(LibraryBusy::transcribing); };
    arguments.onLibraryFolderChanged = [] { return true; };
    arguments.notificationsAuthorized = [&] { return authorized; };
    arguments.enableNotifications = [&] {
        ++enables;
        authorized = true;
    };
    std::function<void()> serviceChanged;
    // Keeps the callback the window registers; cancelling the returned Subscription clears it,
    // which the test's end uses to see the watch go with the window.
    arguments.watchNotificationService = [&](std::function<void()> changed) {
        serviceChanged = std::move(changed);
        return Subscription([&] { serviceChanged = nullptr; });
    };
    auto window = factory.makeSettings(std::move(arguments));
    ASSERT_TRUE(window);
    window->bringToFront();
    // Runs queued Qt events so the view is shown before it is checked.
    QApplication::processEvents();
    auto* root = dynamic_cast<SettingsWindowRoot*>(QtAuxiliaryWindowFactory::shellOf(*window)->root());
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->view(), nullptr);
    EXPECT_TRUE(root->view()->isVisible());
    auto& model = root->model();

    // Notifications: the shell's answer reaches the tab; enabling asks again.
    EXPECT_FALSE(model.general.notifAuthorized.get());
    // After enabling, the permission is read again, so notifAuthorized turns true.
    model.general.enableNotifications();
    EXPECT_EQ(enables, 1);
    EXPECT_TRUE(model.general.notifAuthorized.get());
    // The server going while the window is open reads the permission again.
    authorized = false;
    ASSERT_TRUE(serviceChanged);
    // Simulates the notification service changing while the window is open; the tab rereads and
    // now sees false.
    serviceChanged();
    EXPECT_FALSE(model.general.notifAuthorized.get());

    // Login item, language with its guard, onboarding replay.
    model.general.setLaunchAtLogin(true);
    EXPECT_EQ(loginItem.registered, "/opt/ostrel/bin/Ostrel");
    EXPECT_TRUE(store->load().launchAtLogin);
    model.general.chooseLanguage("en");
    ASSERT_TRUE(model.general.confirmRestart.get());
    // restart runs the guard before applyLanguage, and the chosen code is saved as uiLanguage.
    model.general.restart();
    EXPECT_EQ(languageCalls, (std::vector<std::string>{"guard", "apply en"}));
    EXPECT_EQ(store->load().uiLanguage, "en");
    model.general.replayOnboarding();
    EXPECT_FALSE(defaults->boolean("com.vendrix.Ostrel.onboardingComplete"));
    EXPECT_EQ(reopens, 1);

    // Recording: the devices, the default root with "~", the busy library.
    const auto entries = model.recording.microphoneEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (InputDeviceEntry{"alsa_input.usb", "USB Microphone"}));
    // The default root under home is shown with the home part replaced by "~".
    EXPECT_EQ(model.recording.libraryDisplay.get(), "~/Documents/Ostrel");
    model.recording.chooseLibraryFolder();
    EXPECT_EQ(model.recording.showLibraryBusyAlert.get(), LibraryBusy::transcribing);
    EXPECT_EQ(picks, 0);

    // Closing hides; the window (view and models) goes in one piece.
    window->close();
    EXPECT_FALSE(root->view()->isVisible());
    // Destroying the window drops the view and models together; processing events lets deferred
    // deletions run, after which the subscription must have cleared serviceChanged.
    window.reset();
    QApplication::processEvents();
    EXPECT_FALSE(serviceChanged) << "the watch outlives the window";
}

} // namespace
