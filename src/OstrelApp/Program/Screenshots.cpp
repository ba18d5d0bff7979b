/*
 * Gathers every screenshot target into one ScreenshotRegistry and defines the tray-icon target
 * itself. The icon's status comes from the request's state flags. Without --status it is idle;
 * otherwise the text is parsed against the current wall clock, and text that does not parse ends
 * the request with an AppStateFlags::Error. The icon is drawn from that status's DotAppearance, at
 * the opacity for the flags' moment, with the glyph colour for dark or light.
 */
#include "Screenshots.hpp"

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/Diagnostics/Views/DiagnosticsScreenshots.hpp"
#include "OstrelApp/DotAppearance.hpp"
#include "OstrelApp/Help/Views/HelpScreenshots.hpp"
#include "OstrelApp/Legal/Views/LegalScreenshots.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingScreenshots.hpp"
#include "OstrelApp/Settings/Views/SettingsScreenshots.hpp"
#include "OstrelApp/Updater/Views/UpdateScreenshots.hpp"
#include "OstrelApp/Views/TrayIconRenderer.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"

namespace ostrel {

namespace {

// The status the flags describe (idle without --status).
AppStatus statusOf(const AppStateFlags& flags)
{
    if (!flags.status)
        return AppStatus::idle();
    const auto status = AppStatus::fromSpec(*flags.status, WallClock::system().now());
    if (!status)
        throw AppStateFlags::Error("--status: not a status: " + *flags.status);
    return *status;
}

QImage trayIcon(const ScreenshotRequest& request)
{
    int size = 22;
    const auto& args = request.arguments;
    for (size_t i = 0; i < args.size(); ++i) {
        // Only the exact pairs --size 22 and --size 44 pass; any other word, or --size as the last
        // argument, throws. Given twice, the later one wins: --size 22 --size 44 draws at 44.
        if (args[i] == "--size" && i + 1 < args.size() && (args[i + 1] == "22" || args[i + 1] == "44")) {
            size = std::stoi(args[++i]);
        } else {
            throw AppStateFlags::Error("tray-icon takes --size 22|44, not " + args[i]);
        }
    }
    const auto dot = DotAppearance::forStatus(statusOf(request.flags), request.flags.reduceMotion);
    return TrayIconRenderer::render(size, dot, dot.opacityAt(request.flags.at),
                                    TrayIconRenderer::glyphColor(request.flags.dark));
}

} // namespace

void registerScreenshots(ScreenshotRegistry& registry)
{
    registry.add("tray-icon", "[--size 22|44]", trayIcon);
    registerTrayScreenshots(registry);
    addUpdateScreenshots(registry);
    registerDesignScreenshots(registry);
    addOnboardingScreenshots(registry);
    addSettingsScreenshots(registry);
    addLegalScreenshots(registry);
    addHelpScreenshots(registry);
    registerEditorScreenshots(registry);
    addDiagnosticsScreenshots(registry);
}

} // namespace ostrel
