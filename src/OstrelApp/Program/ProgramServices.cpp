#include "ProgramServices.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCapture/Sources/AudioInputDevices.hpp"

#include <QCoreApplication>
#include <QFileDialog>
#include <QProcess>

namespace ostrel::ProgramServices {

namespace fs = std::filesystem;

fs::path runningProgram()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(QCoreApplication::applicationFilePath().toStdString()) : self;
}

std::optional<fs::path> pickLibraryFolder(const std::optional<fs::path>& suggested)
{
    const auto& strings = AppStrings::shared();
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(strings.text("settings.openPanel.choose")));
    dialog.setWindowTitle(QString::fromStdString(strings.text("settings.openPanel.message")));
    if (suggested)
        dialog.setDirectory(QString::fromStdString(suggested->string()));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return fs::path(chosen.front().toStdString());
}

std::vector<InputDeviceEntry> inputDevices(AudioSystem& audio)
{
    std::vector<InputDeviceEntry> entries;
    for (const auto& device : AudioInputDevices::list(audio))
        entries.push_back({device.uid, device.name});
    return entries;
}

bool startDetached(const std::string& program, const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    return QProcess::startDetached(QString::fromStdString(program), list);
}

} // namespace ostrel::ProgramServices
