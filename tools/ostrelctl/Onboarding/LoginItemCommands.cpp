// login-item enable|disable|status: the autostart entry; onboarding statuses
// and onboarding finish: the wizard's refresh and finish over the real
// adapters (sound server, notification server, autostart entry).
#include "Command.hpp"
#include "QtCommandApp.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/OnboardingPages.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelApp/Desktop/FdoNotificationBackend.hpp"
#include "OstrelApp/Desktop/XdgAutostartLoginItem.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <iostream>

using namespace ostrel;

namespace ostrelctl {

namespace {

// Resolves the program the autostart entry launches: the --exec value when given, otherwise the
// install prefix's bin/Ostrel. Both enable and finish call it, so the two commands point the entry
// at the same program by default.
std::filesystem::path programOption(Args& args)
{
    if (const auto exec = args.value("--exec"))
        return *exec;
    return Paths::installPrefix() / "bin" / "Ostrel";
}

// Throws a usage error naming the first positional word still left, so a command given extra words
// fails instead of silently ignoring them.
void noMore(Args& args)
{
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
}

// Writes the autostart entry for the program, then prints the path of the entry file it wrote.
const Registration enable{"login-item enable", "login-item enable [--exec PATH]", [](Args& args) {
    const auto program = programOption(args);
    noMore(args);
    XdgAutostartLoginItem item;
    item.registerItem(program);
    std::cout << item.entryFile().string() << '\n';
    return 0;
}};

const Registration disable{"login-item disable", "login-item disable", [](Args& args) {
    noMore(args);
    XdgAutostartLoginItem().unregisterItem();
    return 0;
}};

// Prints the entry's status as the name loginItemStatusName gives it.
const Registration loginItemStatus{"login-item status", "login-item status", [](Args& args) {
    noMore(args);
    std::cout << loginItemStatusName(XdgAutostartLoginItem().status()) << '\n';
    return 0;
}};

// The sound server answers: it names a default input.
bool soundServerAnswers() { return !PulseAudioSystem().defaultDevice(AudioDirection::input).empty(); }

// Builds the wizard's model over the real adapters. It uses the notification backend, and the
// microphone check reports granted only when the sound server names a default input. It refreshes
// the statuses and prints them as one JSON object in a fixed key order. The QtCommandApp must
// exist for the notification backend's session-bus calls to get their replies.
const Registration statuses{"onboarding statuses", "onboarding statuses", [](Args& args) {
    noMore(args);
    QtCommandApp qt;
    FdoNotificationBackend backend;
    Notifications notifications(AppStrings::shared(), backend);
    OnboardingPermissions permissions;
    permissions.microphoneAuthorized = soundServerAnswers;
    connectNotifications(permissions, notifications);
    std::shared_ptr<UserDefaults> defaults = JsonFileUserDefaults::standard();
    const auto initial = OnboardingInitialValues::compute(OnboardingStep::welcome, std::nullopt, defaults, {},
                                                          Paths::home().string());
    ManualExecutor main;
    OnboardingModel model(main, defaults, {}, permissions, initial);
    model.refreshStatuses();
    // Runs whatever refreshStatuses queued on the manual executor before the model's values are
    // read.
    main.runUntilIdle();
    const auto label = libraryLabel(model.libraryChoice.get(), defaultLibraryFolderLabel());
    nlohmann::ordered_json out;
    out["micGranted"] = model.micGranted.get();
    out["eulaAccepted"] = model.eulaAccepted.get();
    out["notificationsGranted"] = model.notificationsGranted.get();
    // A null JSON value when no library folder has been chosen.
    out["libraryChoice"] = model.libraryChoice.get() ? nlohmann::ordered_json(*model.libraryChoice.get()) : nullptr;
    out["libraryLabel"] = label.folder;
    std::cout << out.dump() << '\n';
    return 0;
}};

// Runs the wizard's final step: it registers or removes the autostart entry according to the
// answer, then reports "finished" through the callback. A missing --auto-launch compares unequal
// to both words, so it is a usage error too.
const Registration finish{"onboarding finish", "onboarding finish --auto-launch yes|no [--exec PATH]", [](Args& args) {
    const auto answer = args.value("--auto-launch");
    if (answer != "yes" && answer != "no")
        throw UsageError{"--auto-launch takes yes or no"};
    const auto program = programOption(args);
    noMore(args);
    XdgAutostartLoginItem item;
    OnboardingPermissions permissions;
    connectLoginItem(permissions, item, program);
    OnboardingCallbacks callbacks;
    callbacks.onFinished = [] { std::cout << "finished\n"; };
    ManualExecutor main;
    // Starts at the done step with no user defaults. The login-item hook connected above, bound to
    // the program, is the only permission this run needs.
    OnboardingInitialValues initial;
    initial.initialStep = OnboardingStep::done;
    OnboardingModel model(main, nullptr, callbacks, permissions, initial);
    model.autoLaunch = *answer == "yes";
    model.applyAutoLaunchAndFinish();
    return 0;
}};

} // namespace
} // namespace ostrelctl
