// The Ostrel application: the tray item and, later, the coordinator and its
// windows. "--screenshot TARGET" renders a view offscreen instead.
#include "PlayerProbe.hpp"
#include "Screenshots.hpp"

#include "OstrelApp/AppStateFlags.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptShareItem.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Desktop/PortalAppearanceProvider.hpp"
#include "OstrelPlatform/Desktop/QtFilePicker.hpp"
#include "OstrelPlatform/Desktop/QtMainExecutor.hpp"
#include "OstrelPlatform/Desktop/QtMediaBackend.hpp"
#include "OstrelPlatform/Desktop/QtTrayPresenter.hpp"
#include "OstrelPlatform/Desktop/TerminationSignals.hpp"

#include <QApplication>
#include <QLocale>

#include <iostream>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

std::vector<std::string> systemLanguages()
{
    std::vector<std::string> result;
    for (const auto& language : QLocale::system().uiLanguages())
        result.push_back(language.toStdString());
    return result;
}

bool wantsScreenshot(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--screenshot" || arg.rfind("--screenshot=", 0) == 0)
            return true;
    }
    return false;
}

// Takes "--name VALUE" or "--name=VALUE" out of the list.
std::optional<std::string> takeValue(std::vector<std::string>& args, const std::string& name)
{
    std::optional<std::string> value;
    for (size_t i = 0; i < args.size();) {
        if (args[i] == name && i + 1 < args.size()) {
            value = args[i + 1];
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        } else if (args[i].rfind(name + "=", 0) == 0) {
            value = args[i].substr(name.size() + 1);
            args.erase(args.begin() + long(i));
        } else {
            ++i;
        }
    }
    return value;
}

// Ostrel --screenshot TARGET --out FILE.png [state flags] [target options]
int screenshot(std::vector<std::string> args)
{
    const auto target = takeValue(args, "--screenshot");
    const auto out = takeValue(args, "--out");
    ScreenshotRegistry registry;
    registerScreenshots(registry);
    if (target && *target == "list") {
        for (const auto* entry : registry.targets())
            std::cout << entry->name << (entry->usage.empty() ? "" : " " + entry->usage) << "\n";
        return 0;
    }
    const auto* entry = target ? registry.find(*target) : nullptr;
    if (!entry) {
        std::cerr << "Ostrel: unknown screenshot target \"" << target.value_or("") << "\" (see --screenshot list)\n";
        return 2;
    }
    if (!out) {
        std::cerr << "usage: Ostrel --screenshot TARGET --out FILE.png " << AppStateFlags::usage() << "\n";
        return 2;
    }
    try {
        ScreenshotRequest request;
        request.flags = AppStateFlags::take(args);
        request.arguments = args;
        // Every target sees the flags' appearance and the matching Fusion palette.
        const FixedAppearanceProvider appearance(
            {request.flags.dark, request.flags.reduceMotion, request.flags.reduceTransparency});
        const Subscription installed = AppearanceProvider::install(appearance);
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(DesignColors::palette(request.flags.dark));
        AppStrings::setShared(request.flags.makeStrings(nullptr, systemLanguages()));
        const QImage image = entry->render(request);
        if (image.isNull() || !image.save(QString::fromStdString(*out), "PNG")) {
            std::cerr << "Ostrel: cannot write " << *out << "\n";
            return 1;
        }
        std::cout << image.width() << "x" << image.height() << "\n";
        return 0;
    } catch (const AppStateFlags::Error& e) {
        std::cerr << "Ostrel: " << e.what() << "\n";
        return 2;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before Qt starts any thread: every thread inherits the blocked mask and
    // the signals arrive only through the signalfd.
    TerminationSignals::block();

    const bool screenshotMode = wantsScreenshot(argc, argv);
    const bool probeMode = wantsPlayerProbe(argc, argv);
    // Neither mode opens a window.
    if (screenshotMode || probeMode)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QtMediaBackend::preferFFmpeg();

    // As given: QApplication takes some options out (-session, -style, ...).
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Ostrel");
    QGuiApplication::setDesktopFileName("com.vendrix.Ostrel");
    QApplication::setQuitOnLastWindowClosed(false);
    if (screenshotMode)
        return screenshot(arguments);
    if (probeMode)
        return runPlayerProbe(std::vector<std::string>(argv + 1, argv + argc));

    QtMainExecutor executor;
    // Share files of an earlier run (one that crashed, too) go now, and ours at quit.
    removeShareFiles();
    const auto defaults = JsonFileUserDefaults::standard();
    AppStrings::setShared(AppStrings::loadBundled(
        AppStrings::chooseLanguage(AppStrings::preferredLanguages(defaults.get(), systemLanguages()))));

    // For now the signals and Quit end the program; the coordinator will
    // route them through its orderly shutdown.
    TerminationSignals termination([](int signal) {
        ostrelLog("app: quitting on signal " + std::to_string(signal));
        QCoreApplication::exit(0);
    });

    PortalAppearanceProvider appearance;
    const Subscription appearanceInstalled = AppearanceProvider::install(appearance);

    MenuBarController menuBar(AppStrings::shared(), WallClock::system(), executor,
                              [&appearance] { return appearance.reduceMotion(); });
    menuBar.onQuit = [] { QCoreApplication::exit(0); };
    QtFilePicker filePicker;
    menuBar.setFilePicker(&filePicker);
    menuBar.setUserDefaults(defaults.get());
    QtTrayPresenter tray(menuBar);
    menuBar.install(tray);

    const int status = QApplication::exec();
    removeShareFiles();
    executor.stop();
    return status;
}
