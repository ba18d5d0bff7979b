// Stand-ins for the coordinator's surroundings, shared by its tests and its
// benchmark (header-only: only targets that link OstrelAppCoordinator include it).
#pragma once

#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/NotificationBackend.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/XPC/LinkTransport.hpp"
#include "OstrelCore/XPC/ServiceClient.hpp"

#include <atomic>
#include <filesystem>
#include <stdexcept>

namespace ostrel::test {

struct FixedSettingsStore : SettingsStoring {
    OstrelSettings settings = OstrelSettings::defaults();
    bool refusing = false; // as the real store refuses a text that is not UTF-8
    OstrelSettings load() override { return settings; }
    void save(const OstrelSettings& s) override
    {
        if (refusing)
            throw std::invalid_argument("the settings hold text that is not UTF-8");
        settings = s;
    }
};

// Counts connection attempts; never connects.
struct RefusingConnector : LinkConnector {
    std::atomic<int> connects{0};
    std::unique_ptr<LinkChannel> connect(LinkHandlers) override
    {
        ++connects;
        throw std::runtime_error("no service here");
    }
};

// A notification server that allows everything and shows nothing.
struct QuietBackend : NotificationBackend {
    int statusAsks = 0;
    NotificationAuthorization authorizationStatus() override
    {
        ++statusAsks;
        return NotificationAuthorization::authorized;
    }
    std::set<std::string> capabilities() override { return {"body", "actions"}; }
    bool requestAuthorization() override { return true; }
    bool openSystemSettings() override { return true; }
    void post(const NotificationRequest&, PostDone done) override { done(1); }
    void close(std::uint32_t) override { }
};

struct NullPresenter : TrayPresenter {
    void install() override { }
    void showDot(const DotAppearance&) override { }
    void setTooltip(const std::string&) override { }
    void setAccessibilityValue(const std::string&) override { }
};

struct NoViewer : FileViewer {
    void reveal(const std::filesystem::path&) override { }
};

// A coordinator's surroundings when only its logic matters: a service that
// never connects, quiet notifications, no file viewer, no tray. The library
// root is the stored folder and the default; home and caches sit beside it.
struct QuietSurroundings {
    std::shared_ptr<FixedSettingsStore> store = std::make_shared<FixedSettingsStore>();
    QuietBackend backend;
    NoViewer viewer;

    AppCoordinator::Environment environment(Executor& main, Executor& worker, const WallClock& clock,
                                            const AppStrings& strings, UserDefaults& defaults,
                                            const std::filesystem::path& libraryRoot)
    {
        store->settings.libraryFolderPath = libraryRoot.string();
        return AppCoordinator::Environment{
            .main = main,
            .worker = worker,
            .clock = clock,
            .strings = strings,
            .defaults = defaults,
            .settingsStore = store,
            .serviceClient = std::make_shared<ServiceClient>(std::make_shared<RefusingConnector>()),
            .notificationBackend = backend,
            .fileViewer = viewer,
            .makePresenter = [](MenuBarController&) { return std::make_unique<NullPresenter>(); },
            .home = libraryRoot.parent_path(),
            .defaultLibraryRoot = libraryRoot,
            .cachesRoot = libraryRoot.parent_path() / "cache",
        };
    }
};

} // namespace ostrel::test
