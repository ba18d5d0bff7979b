// The settings view over a real shortcut store, for the recorder tests
// offscreen and on X11: `openLibrary` holds the given combination (none
// given: the default) before the view is built; the tab's notes are cleared
// on the manual executor `main`.
#pragma once

#include "OstrelApp/Settings/CountingStore.hpp"
#include "OstrelApp/Settings/Views/GeneralTab.hpp"
#include "OstrelApp/Settings/Views/SettingsView.hpp"
#include "OstrelApp/Settings/Views/ShortcutEdit.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <string>

namespace ostrel::test {

struct RecorderWindow {
    explicit RecorderWindow(const std::string& combination = {})
        : stored(combination.empty() || shortcuts.setCombination("openLibrary", combination))
    {
    }
    ShortcutEdit* edit() { return view.generalTab()->shortcutEdit("openLibrary"); }
    QLabel* note() { return view.generalTab()->shortcutNote("openLibrary"); }

    InMemoryUserDefaults defaults;
    ShortcutStore shortcuts{defaults};
    bool stored;
    CountingStore store;
    ManualExecutor main;
    GeneralTabSeams general = [this] {
        GeneralTabSeams seams;
        seams.shortcuts = &shortcuts;
        seams.main = &main;
        return seams;
    }();
    SettingsWindowModel model{store, general, RecordingTabSeams{}};
    SettingsView view{model};
};

} // namespace ostrel::test
