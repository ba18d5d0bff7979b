// The General tab's recorders over the real shortcut store: every key the
// store knows shows in the recorder, and finishing an edit stores the same
// combination again (the store's text and Qt's key-sequence text agree).
#include "OstrelApp/KeyCombination.hpp"
#include "OstrelApp/Settings/CountingStore.hpp"
#include "OstrelApp/Settings/Views/GeneralTab.hpp"
#include "OstrelApp/Settings/Views/SettingsView.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QApplication>
#include <QKeySequenceEdit>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

TEST(ShortcutRecorder, EveryStoredKeyShowsAndReadsBackUnchanged)
{
    std::vector<std::string> keys = {"A", "Z", "0", "9", "F1", "F12", "F35"};
    for (const auto name : KeyCombination::namedKeys())
        keys.emplace_back(name);
    for (const auto& key : keys) {
        InMemoryUserDefaults defaults;
        ShortcutStore shortcuts(defaults);
        const std::string stored = "Ctrl+Super+Shift+" + key;
        ASSERT_TRUE(shortcuts.setCombination("openLibrary", stored)) << stored;

        test::CountingStore store;
        GeneralTabSeams general;
        general.shortcuts = &shortcuts;
        SettingsWindowModel model(store, general, RecordingTabSeams{});
        SettingsView view(model);
        auto* edit = view.generalTab()->shortcutEdit("openLibrary");
        ASSERT_NE(edit, nullptr);
        EXPECT_FALSE(edit->keySequence().isEmpty()) << stored << " shows nothing";

        ASSERT_TRUE(shortcuts.setCombination("openLibrary", "Ctrl+Alt+K"));
        emit edit->editingFinished();
        EXPECT_EQ(shortcuts.combination("openLibrary"), stored) << "the recorder stored another combination";
    }
}

} // namespace
} // namespace ostrel
