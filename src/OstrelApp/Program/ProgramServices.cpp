/*
 * Thin adapters from the program's services to the platform and Qt. They cover the executable's
 * path, the folder dialog, the sound server's inputs reshaped for the settings picker, and a
 * detached process start. None keeps state between calls.
 */
#include "ProgramServices.hpp"

#include "OstrelApp/Desktop/QtLibraryFolderPicker.hpp"
#include "OstrelCapture/Sources/AudioInputDevices.hpp"

#include <QCoreApplication>
#include <QProcess>

namespace ostrel::ProgramServices {

namespace fs = std::filesystem;

fs::path runningProgram()
{
    std::error_code error;
    // The kernel's link names the running binary; if reading it fails, Qt's application path is
    // returned instead.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(QCoreApplication::applicationFilePath().toStdString()) : self;
}

std::optional<fs::path> pickLibraryFolder(const std::optional<fs::path>& suggested)
{
    QtLibraryFolderPicker picker;
    return picker.pick(suggested);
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
    // Each argument reaches the new process as one element, so spaces in it need no quoting.
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    return QProcess::startDetached(QString::fromStdString(program), list);
}

} // namespace ostrel::ProgramServices
