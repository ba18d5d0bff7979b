// The library folder's chooser: folders only, one at a time, folder creation
// allowed, the texts of its two keys, opened in the suggested folder; an
// accepted dialog answers the chosen folder, a rejected one nothing.
#include "OstrelApp/Desktop/QtLibraryFolderPicker.hpp"

#include "DesktopTestApp.hpp"
#include "OstrelApp/AppStrings.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

AppStrings tableStrings()
{
    AppStrings strings;
    strings.replaceTables(StringTable::parse(
        R"({"settings.openPanel.choose": "Pick It", "settings.openPanel.message": "Where the library lives"})"));
    return strings;
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("ostrel-picker-" + std::to_string(::getpid()));
    Folder()
    {
        fs::remove_all(path);
        fs::create_directories(path / "Chosen");
    }
    ~Folder() { fs::remove_all(path); }
};

TEST(QtLibraryFolderPicker, DialogChoosesOneFolderWithItsTexts)
{
    test::desktopTestApp();
    const Folder folder;
    const auto dialog = QtLibraryFolderPicker::makeDialog(tableStrings(), folder.path);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Pick It"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Where the library lives"));
    EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), folder.path);
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
}

TEST(QtLibraryFolderPicker, WithoutSuggestionTheDirectoryIsLeftAlone)
{
    test::desktopTestApp();
    const auto plain = std::make_unique<QFileDialog>();
    const auto dialog = QtLibraryFolderPicker::makeDialog(tableStrings(), std::nullopt);
    EXPECT_EQ(dialog->directory().absolutePath(), plain->directory().absolutePath());
}

// Answers the modal dialog on the next turn of its loop.
void answerDialog(const std::optional<fs::path>& choose)
{
    QTimer::singleShot(0, [choose] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (!choose) {
            dialog->reject();
            return;
        }
        // Accepting in a folder with nothing selected chooses that folder.
        dialog->setDirectory(QString::fromStdString(choose->string()));
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog checks the choice
    });
}

TEST(QtLibraryFolderPicker, PickAnswersTheAcceptedFolderAndNothingWhenCancelled)
{
    test::desktopTestApp();
    const Folder folder;
    QtLibraryFolderPicker picker;

    answerDialog(folder.path / "Chosen");
    const auto chosen = picker.pick(folder.path);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, folder.path / "Chosen");

    answerDialog(std::nullopt);
    EXPECT_EQ(picker.pick(folder.path), std::nullopt);
}

} // namespace
