/*
 * Shows a blocking QFileDialog that opens in the home folder for choosing several existing files,
 * filtered by the import media patterns, and returns their paths, or none when cancelled.
 */
#include "OstrelApp/Desktop/QtFilePicker.hpp"

#include "OstrelApp/ImportMediaTypes.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>

namespace ostrel {

QStringList QtFilePicker::mediaPatterns()
{
    QStringList patterns;
    for (const std::string& pattern : ImportMediaTypes::filePatterns())
        patterns << QString::fromStdString(pattern);
    return patterns;
}

std::vector<std::filesystem::path> QtFilePicker::pickMediaFiles(const std::string& prompt, const std::string& message)
{
    // The dialog has no parent window; setWindowModality below makes it modal to the whole
    // application.
    QFileDialog dialog(nullptr, QString::fromStdString(message),
                       QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The filter reads as the message followed by the patterns in parentheses, such as "message
    // (*.mp3 *.m4a)", the form Qt parses as a name filter.
    dialog.setNameFilter(QString::fromStdString(message) + QStringLiteral(" (") + mediaPatterns().join(' ')
                         + QStringLiteral(")"));
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    dialog.setWindowModality(Qt::ApplicationModal);
    QApplication::setActiveWindow(&dialog);
    std::vector<std::filesystem::path> files;
    if (dialog.exec() != QDialog::Accepted)
        return files;
    for (const QString& file : dialog.selectedFiles())
        files.emplace_back(file.toStdString());
    return files;
}

} // namespace ostrel
