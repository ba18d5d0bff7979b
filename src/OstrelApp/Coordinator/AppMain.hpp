// The program's side of the application: at launch the policy, the
// coordinator and the main menu; afterwards files to open, quit requests
// (the menu's Quit and the termination signals) and the main menu's settings.
#pragma once

#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/MenuItemSpec.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

class AppStrings;

class AppMain {
public:
    struct Program {
        std::function<std::unique_ptr<AppCoordinator>()> makeCoordinator;
        // Ends the event loop: the normal way out, destructors included.
        std::function<void()> terminate;
        // Asks every editor with unsaved changes; done(false) cancels the quit. Unset: go on.
        std::function<void(std::function<void(bool proceed)> done)> confirmEditorsBeforeQuit;
    };

    explicit AppMain(Program program);

    // Accessory policy, the coordinator and its start, then the main menu.
    void applicationDidFinishLaunching(const AppStrings& strings);
    // Files from the command line or another launch; only audio and video
    // files by name, as the drop target admits. Returns the files no import
    // took: the ones left out, or all when they went to onboarding or the
    // library-busy alert.
    std::vector<std::filesystem::path> openFiles(const std::vector<std::filesystem::path>& files);
    // One quit at a time: requests while editors are asked or a recording is
    // being finished are ignored.
    void requestTerminate();
    // The deferred answer (the coordinator's replyToTerminate).
    void replyToTerminate();
    void openSettingsMenuItem();

    AppCoordinator* coordinator() { return coordinator_.get(); }
    const std::vector<MenuItemSpec>& mainMenu() const { return mainMenu_; }
    bool isTerminating() const { return terminating_; }

    static constexpr const char* settingsAction = "openSettings";

private:
    void finishTerminate();

    Program program_;
    std::unique_ptr<AppCoordinator> coordinator_;
    std::vector<MenuItemSpec> mainMenu_;
    bool askingEditors_ = false;
    bool terminating_ = false;
};

} // namespace ostrel
