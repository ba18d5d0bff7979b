/*
 * makeDialog builds the folder dialog from the given strings without showing it. pick builds the
 * dialog with the shared strings, runs it modally and returns the first selected path, or nothing
 * when it is cancelled or the selection is empty.
 */
#include "OstrelApp/Desktop/QtLibraryFolderPicker.hpp"

#include "OstrelApp/AppStrings.hpp"

#include <QApplication>
#include <QFileDialog>

namespace ostrel {

std::unique_ptr<QFileDialog> QtLibraryFolderPicker::makeDialog(
    const AppStrings& strings, const std::optional<std::filesystem::path>& suggestedDirectory)
{
    // The dialog is owned by the caller and has no parent, so its modality comes only from
    // setWindowModality.
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setWindowTitle(QString::fromStdString(strings.text("settings.openPanel.message")));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Directory mode selects one folder; ShowDirsOnly hides the files.
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::ReadOnly, false); // the "New Folder" button
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(strings.text("settings.openPanel.choose")));
    // Without a suggestion, the dialog keeps its default directory.
    if (suggestedDirectory)
        dialog->setDirectory(QString::fromStdString(suggestedDirectory->string()));
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog;
}

std::optional<std::filesystem::path> QtLibraryFolderPicker::pick(
    const std::optional<std::filesystem::path>& suggestedDirectory)
{
    const auto dialog = makeDialog(AppStrings::shared(), suggestedDirectory);
    QApplication::setActiveWindow(dialog.get());
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    // An accepted dialog may still report no selection or an empty path; both count as no choice.
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return std::filesystem::path(chosen.front().toStdString());
}

} // namespace ostrel
