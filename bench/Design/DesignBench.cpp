// Painting a 600x440 DecorativeBackground (the onboarding window's size) with
// its tinted pattern cached, against the floor of blitting a 600x440 image of
// the same format, and the first paint that renders and tints the pattern.
// The budget for the cached paint is 2 ms.
#include "OstrelApp/Views/DecorativeBackground.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

using namespace ostrel;

namespace {

const QSize windowSize(600, 440);

void application()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

QImage target()
{
    QImage image(windowSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

void BM_BackgroundPaintCached(benchmark::State& state)
{
    application();
    DecorativeBackground background;
    background.resize(windowSize);
    QImage image = target();
    background.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // fills the cache
    for (auto _ : state) {
        background.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["budget_us"] = 2000;
}
BENCHMARK(BM_BackgroundPaintCached)->Unit(benchmark::kMicrosecond);

void BM_BackgroundFirstPaint(benchmark::State& state)
{
    application();
    QImage image = target();
    for (auto _ : state) {
        DecorativeBackground background;
        background.resize(windowSize);
        background.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_BackgroundFirstPaint)->Unit(benchmark::kMicrosecond);

// The floor: one 600x440 premultiplied image drawn onto another.
void BM_ImageBlitFloor(benchmark::State& state)
{
    application();
    QImage source(windowSize, QImage::Format_ARGB32_Premultiplied);
    source.fill(QColor(0, 0, 0, 18));
    QImage image = target();
    for (auto _ : state) {
        QPainter painter(&image);
        painter.drawImage(QPoint(0, 0), source);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ImageBlitFloor)->Unit(benchmark::kMicrosecond);

} // namespace
