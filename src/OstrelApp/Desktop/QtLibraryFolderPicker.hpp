// The library folder's chooser: a modal QFileDialog for one existing folder
// (folders only, new ones may be made), "settings.openPanel.choose" on the
// accept button and "settings.openPanel.message" as the dialog's title,
// opened in the suggested folder when one is given.
#pragma once

#include "OstrelApp/LibraryFolderPicker.hpp"

#include <memory>

class QFileDialog;

namespace ostrel {

class AppStrings;

class QtLibraryFolderPicker final : public LibraryFolderPicker {
public:
    std::optional<std::filesystem::path> pick(const std::optional<std::filesystem::path>& suggestedDirectory) override;

    // The dialog, not shown (tests read its options); texts from `strings`.
    static std::unique_ptr<QFileDialog> makeDialog(const AppStrings& strings,
                                                   const std::optional<std::filesystem::path>& suggestedDirectory);
};

} // namespace ostrel
