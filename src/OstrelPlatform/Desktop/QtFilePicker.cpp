/*
 * Shows a modal Qt open dialog for choosing one or more existing audio or video files. It starts
 * in the home folder and filters by a fixed list of extensions.
 */
#include "OstrelPlatform/Desktop/QtFilePicker.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>

namespace ostrel {

QStringList QtFilePicker::mediaPatterns()
{
    // Audio and video containers FFmpeg reads; the import's own list replaces
    // this once it exists.
    static const char* const extensions[] = {"aac", "aif", "aiff", "amr", "avi", "caf", "flac", "m4a", "m4v",
                                              "mka", "mkv", "mov", "mp3", "mp4", "mpeg", "mpg", "oga", "ogg",
                                              "opus", "wav", "webm", "wma", "wmv", "3gp"};
    QStringList patterns;
    // Each extension is listed in lower and upper case: "mp3" gives "*.mp3" and "*.MP3". A
    // mixed-case name such as "a.Mp3" matches neither.
    for (const char* extension : extensions) {
        patterns << QStringLiteral("*.%1").arg(QLatin1String(extension));
        patterns << QStringLiteral("*.%1").arg(QLatin1String(extension).toString().toUpper());
    }
    return patterns;
}

std::vector<std::filesystem::path> QtFilePicker::pickMediaFiles(const std::string& prompt, const std::string& message)
{
    QFileDialog dialog(nullptr, QString::fromStdString(message),
                       QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // message is both the window title and the filter's label, as in "message (*.aac *.AAC …)".
    dialog.setNameFilter(QString::fromStdString(message) + QStringLiteral(" (") + mediaPatterns().join(' ')
                         + QStringLiteral(")"));
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    dialog.setWindowModality(Qt::ApplicationModal);
    QApplication::setActiveWindow(&dialog);
    std::vector<std::filesystem::path> files;
    // Cancelling or closing the dialog returns an empty vector.
    if (dialog.exec() != QDialog::Accepted)
        return files;
    for (const QString& file : dialog.selectedFiles())
        files.emplace_back(file.toStdString());
    return files;
}

} // namespace ostrel
