#include "OstrelApp/Settings/Views/SettingsScreenshots.hpp"

#include "OstrelApp/Settings/ShortcutBindings.hpp"
#include "OstrelApp/Settings/Views/SettingsView.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"

#include <QTabWidget>

#include <map>

namespace ostrel {

namespace {

struct ShownShortcuts final : ShortcutBindings {
    std::string combination(std::string_view name) const override
    {
        return name == "contextAction" ? "Super+Shift+L" : "Super+Shift+O";
    }
    bool setCombination(std::string_view, std::string_view) override { return false; }
};

} // namespace

void addSettingsScreenshots(ScreenshotRegistry& registry)
{
    registry.add("settings", "--tab general|recording", [](const ScreenshotRequest& request) {
        int tab = SettingsView::general;
        const auto& args = request.arguments;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--tab" && i + 1 < args.size() && (args[i + 1] == "general" || args[i + 1] == "recording"))
                tab = args[++i] == "general" ? SettingsView::general : SettingsView::recording;
            else
                throw AppStateFlags::Error("settings takes --tab general|recording, not " + args[i]);
        }
        InMemorySettingsStore store; // nothing reaches the real record
        ShownShortcuts shortcuts;
        GeneralTabSeams general;
        general.shortcuts = &shortcuts;
        RecordingTabSeams recording;
        recording.inputDevices = [] {
            return std::vector<InputDeviceEntry>{{"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"}};
        };
        recording.home = "/home/user";
        recording.defaultLibraryRoot = "/home/user/Documents/Ostrel";
        SettingsWindowModel model(store, general, recording);
        SettingsView view(model);
        view.tabs()->setCurrentIndex(tab);
        return grabOffscreen(view);
    });
}

} // namespace ostrel
