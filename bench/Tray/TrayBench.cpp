// The tray's rendering goals, each beside a floor measured in the same run:
//   one icon composed at 22 and 44 px (glyph, cut-out, dot) < 1 ms
//     (floor: drawing the two frames' images into an icon without the glyph);
//   a QMenu built from the full model (10 recent rows, "ru", update and
//   missing model) < 10 ms (floor: the model's own build).
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Views/QtStatusMenu.hpp"
#include "OstrelApp/Views/TrayIconRenderer.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"

#include <benchmark/benchmark.h>

#include <QMenu>
#include <QPainter>
#include <QPixmap>

using namespace ostrel;

namespace {

void application()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    test::desktopTestApp();
}

void IconFrame22And44(benchmark::State& state)
{
    application();
    const auto dot = DotAppearance::forStatus(AppStatus::recording({}, "call"), false);
    TrayIconRenderer::renderIcon(dot, 1.0, Qt::black); // parses the glyph once
    double opacity = 0.5;
    for (auto _ : state) {
        opacity = opacity > 0.9 ? 0.5 : opacity + 0.01; // never the same frame twice
        benchmark::DoNotOptimize(TrayIconRenderer::renderIcon(dot, opacity, Qt::black).cacheKey());
    }
    state.counters["goal_ms"] = 1;
}
BENCHMARK(IconFrame22And44)->Unit(benchmark::kMicrosecond);

void IconFrameFloorDotOnly(benchmark::State& state)
{
    application();
    for (auto _ : state) {
        QIcon icon;
        for (const int size : {22, 44}) {
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(QColor(255, 159, 10));
            painter.drawEllipse(QRectF(size * 15 / 22.0, size * 2 / 22.0, size * 6 / 22.0, size * 6 / 22.0));
            painter.end();
            icon.addPixmap(QPixmap::fromImage(image));
        }
        benchmark::DoNotOptimize(icon.cacheKey());
    }
}
BENCHMARK(IconFrameFloorDotOnly)->Unit(benchmark::kMicrosecond);

struct FullModel {
    FullModel()
        : strings(AppStrings::loadBundled("ru"))
        , controller(strings, clock, executor)
    {
        controller.setModelsRoot(std::filesystem::path("/nonexistent-models"));
        std::vector<RecentRow> rows;
        for (int i = 0; i < 10; ++i)
            rows.push_back({"/library/s" + std::to_string(i), clock.now(), "Zoom", 10, 2, false, false});
        controller.setRecent(rows);
        controller.setUpdateAvailable("2.0");
        controller.setMissingModel("gigaam");
        controller.setStatus(AppStatus::recording(clock.now(), "call"));
    }
    AppStrings strings;
    ManualWallClock clock;
    ManualExecutor executor;
    MenuBarController controller;
};

void QMenuFromFullModel(benchmark::State& state)
{
    application();
    FullModel model;
    for (auto _ : state) {
        QtStatusMenu menu({});
        menu.setItems(model.controller.menuNeedsUpdate());
        benchmark::DoNotOptimize(menu.menu()->actions().size());
    }
    state.counters["goal_ms"] = 10;
}
BENCHMARK(QMenuFromFullModel)->Unit(benchmark::kMillisecond);

void QMenuFloorModelBuild(benchmark::State& state)
{
    application();
    FullModel model;
    for (auto _ : state)
        benchmark::DoNotOptimize(model.controller.menuNeedsUpdate().size());
}
BENCHMARK(QMenuFloorModelBuild)->Unit(benchmark::kMillisecond);

} // namespace
