// A controller on a manual executor and clock with the bundled English
// tables, and helpers to read rendered icons.
#pragma once

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>

#include <chrono>
#include <filesystem>

namespace ostrel::test {

struct TrayFixture {
    TrayFixture()
        : strings((desktopTestApp(), AppStrings::loadBundled("en")))
        , clock(std::chrono::system_clock::from_time_t(1'709'596'800))
        , controller(strings, clock, executor, [this] { return reduceMotion; })
    {
        // No pack anywhere: the re-transcribe rows offer downloads.
        controller.setModelsRoot(std::filesystem::path("/nonexistent-models"));
    }

    AppStrings strings;
    ManualWallClock clock;
    ManualExecutor executor;
    bool reduceMotion = false;
    MenuBarController controller;
};

// The strongest alpha of an icon's 16 px frame: how "lit" it is.
inline int maxAlpha(const QIcon& icon, int size = 16)
{
    const QImage image = icon.pixmap(size, size).toImage();
    int best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, image.pixelColor(x, y).alpha());
    return best;
}

inline void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until `done` holds or `limitMs` pass (a guard, not a
// timing goal: a busy machine delays the loop's timers); answers `done`.
template <class Done>
bool spinUntil(Done done, int limitMs = patienceMs())
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace ostrel::test
