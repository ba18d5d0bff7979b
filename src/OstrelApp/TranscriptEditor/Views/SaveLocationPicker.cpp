/*
 * Gives SaveLocationPicker its QFileDialog form. One shared instance opens a save-mode dialog
 * without blocking and passes the chosen path, or nothing, to the callback when the dialog
 * finishes.
 */
#include "OstrelApp/TranscriptEditor/Views/SaveLocationPicker.hpp"

#include <QFileDialog>

namespace ostrel {

namespace {

class FileDialogPicker final : public SaveLocationPicker {
public:
    void pickSaveLocation(QWidget* window, const std::filesystem::path& folder, const std::string& suggestedName,
                          Chosen chosen) override
    {
        // A child of the window: it goes with it, and its answer with it.
        auto* dialog = new QFileDialog(window);
        // The dialog deletes itself once closed, so repeated calls leave nothing behind.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // With no parent window, the dialog blocks the whole application instead.
        dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        // An empty folder leaves the dialog in its default directory.
        if (!folder.empty())
            dialog->setDirectory(QString::fromStdString(folder.string()));
        dialog->selectFile(QString::fromStdString(suggestedName));
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
            const QStringList files = dialog->selectedFiles();
            // Only an accepted dialog with a selection yields a path; cancelling or closing it
            // yields nullopt.
            if (result == QDialog::Accepted && !files.isEmpty())
                chosen(std::filesystem::path(files.first().toStdString()));
            else
                chosen(std::nullopt);
        });
        // open() returns at once, unlike exec(); the answer arrives through finished.
        dialog->open();
    }
};

} // namespace

SaveLocationPicker& SaveLocationPicker::fileDialog()
{
    // A function-local static: created on first use and shared by every caller.
    static FileDialogPicker picker;
    return picker;
}

} // namespace ostrel
