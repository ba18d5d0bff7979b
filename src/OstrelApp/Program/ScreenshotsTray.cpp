// The "menu" and "status-window" targets: the status menu of one opening and
// the no-tray status window for the state flags.
#include "Screenshots.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/RecentSessionsRefresher.hpp"
#include "OstrelApp/Views/QtStatusMenu.hpp"
#include "OstrelApp/Views/StatusWindow.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"

#include <QMenu>

namespace ostrel {

namespace {

// A controller in the flags' state, with the library's recent sessions.
struct FlagState {
    // Members are built in declaration order (clock, executor, then controller), so the
    // controller's references to both are already valid. The reduce-motion flag is copied into the
    // lambda rather than read from the request later.
    explicit FlagState(const ScreenshotRequest& request)
        : clock(WallClock::system().now())
        , controller(AppStrings::shared(), clock, executor, [r = request.flags.reduceMotion] { return r; })
    {
        if (!request.arguments.empty())
            throw AppStateFlags::Error("this target takes no option " + request.arguments.front());
        if (request.flags.models)
            controller.setModelsRoot(std::filesystem::path(*request.flags.models));
        // The manual clock holds the system time read once at construction, so every flag is
        // applied at that one fixed moment.
        request.flags.applyTo(controller, clock.now());
        if (request.flags.library) {
            const auto index = std::make_shared<LibraryIndex>(std::filesystem::path(*request.flags.library));
            index->rebuild();
            // The manual executor serves as both of the refresher's queues. runUntilIdle drains
            // them before the refresher goes out of scope, so the recent rows reach the controller
            // before the render.
            RecentSessionsRefresher refresher(index, AppStrings::shared(), executor, executor,
                                              [&](std::vector<RecentRow> rows) { controller.setRecent(std::move(rows)); });
            refresher.refreshRecent();
            executor.runUntilIdle();
        }
    }
    ManualWallClock clock;
    ManualExecutor executor;
    MenuBarController controller;
};

QImage renderWidget(QWidget& widget)
{
    widget.ensurePolished();
    // adjustSize gives the widget its preferred size, which becomes the image's size.
    widget.adjustSize();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    // Areas the widget leaves unpainted show its window colour instead of transparency.
    image.fill(widget.palette().color(QPalette::Window));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    inspectGrab(widget); // laid out by now: render sent the pending resize
    return image;
}

QImage menu(const ScreenshotRequest& request)
{
    FlagState state(request);
    QtStatusMenu menu({});
    menu.setItems(state.controller.menuNeedsUpdate());
    return renderWidget(*menu.menu());
}

QImage statusWindow(const ScreenshotRequest& request)
{
    FlagState state(request);
    StatusWindow window(state.controller, nullptr);
    return renderWidget(window);
}

} // namespace

void registerTrayScreenshots(ScreenshotRegistry& registry)
{
    registry.add("menu", "", menu);
    registry.add("status-window", "", statusWindow);
}

} // namespace ostrel
