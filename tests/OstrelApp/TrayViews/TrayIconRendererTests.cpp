/*
 * Tests TrayIconRenderer's pixels and QtTrayPresenter's dot and flash opacity. The renderer tests
 * draw icons at 22 and 44 px and read pixels at the dot's centre, at a clear corner, or across the
 * whole image. The presenter tests use a controller on a ManualExecutor with the system clock, and
 * they wait in real time (waitUntil, spinPast) for the presenter's own frames. Every test first
 * calls desktopTestApp so that the Qt drawing has an application.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Views/QtTrayPresenter.hpp"
#include "OstrelApp/Views/TrayIconRenderer.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"

#include "OstrelApp/Desktop/DesktopTestApp.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSystemTrayIcon>

using namespace ostrel;

namespace {

// The centre of the dot: 6x6 points, 1 point inside the right edge, 2 below the top.
QColor dotCentre(const QImage& image)
{
    // The layout is in 22-point units: scale is 1 at 22 px and 2 at 44 px, so the centre is at
    // (18, 5) and at (36, 10) respectively.
    const double scale = image.width() / 22.0;
    return image.pixelColor(int((22 - 1 - 3) * scale), int((2 + 3) * scale));
}

TEST(TrayIconRenderer, DotColourOpacityAndPlacement)
{
    test::desktopTestApp();
    for (const int size : {22, 44}) {
        const auto recording = DotAppearance::forStatus(AppStatus::recording({}, "call"), false);
        // The arguments are pixel size, dot appearance, overall opacity and glyph colour.
        const QImage image = TrayIconRenderer::render(size, recording, 1.0, Qt::black);
        EXPECT_EQ(image.size(), QSize(size, size));
        const QColor centre = dotCentre(image);
        EXPECT_EQ(centre.name(), "#ff9f0a") << size;
        EXPECT_EQ(centre.alpha(), 255);
        // Half opacity shows as half alpha; a hidden dot leaves the corner clear.
        const QColor faded = dotCentre(TrayIconRenderer::render(size, recording, 0.55, Qt::black));
        // An opacity of 0.55 shows as the dot's alpha, within 0.02.
        EXPECT_NEAR(faded.alphaF(), 0.55, 0.02);
        const auto idle = DotAppearance::forStatus(AppStatus::idle(), false);
        // The idle status has no visible dot, so the dot's centre stays fully clear.
        EXPECT_EQ(dotCentre(TrayIconRenderer::render(size, idle, 1.0, Qt::black)).alpha(), 0);
        // The top-left corner is outside glyph and dot.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
}

TEST(TrayIconRenderer, GlyphIsATemplateInTheGivenColour)
{
    test::desktopTestApp();
    ASSERT_FALSE(TrayIconRenderer::symbolPath("scroll").isEmpty());
    const auto idle = DotAppearance::forStatus(AppStatus::idle(), false);
    for (const QColor colour : {QColor(Qt::black), QColor(Qt::white)}) {
        const QImage image = TrayIconRenderer::render(44, idle, 1.0, colour);
        int painted = 0;
        for (int y = 0; y < 44; ++y) {
            for (int x = 0; x < 44; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are checked, because antialiased edges blend into
                // transparency.
                if (pixel.alpha() == 255) {
                    ++painted;
                    EXPECT_EQ(pixel.rgb(), colour.rgb());
                }
            }
        }
        EXPECT_GT(painted, 40) << "the glyph is drawn";
    }
}

TEST(QtTrayPresenter, PulseIsAnimatedAndSteadyDotsAreNot)
{
    test::desktopTestApp();
    const AppStrings strings;
    ManualExecutor executor;
    MenuBarController controller(strings, WallClock::system(), executor);
    QtTrayPresenter presenter(controller);
    presenter.install();
    presenter.setTooltip("Ostrel - x");
    presenter.setAccessibilityValue("Ready");
    EXPECT_EQ(presenter.accessibilityValue(), "Ready");
    ASSERT_NE(presenter.trayIcon(), nullptr);
    EXPECT_EQ(presenter.trayIcon()->toolTip(), "Ostrel - x");
    presenter.showDot(DotAppearance::forStatus(AppStatus::windDown(), false));
    // The wind-down dot is steady, at 0.55.
    EXPECT_DOUBLE_EQ(presenter.shownDotOpacity(), 0.55);
    presenter.showDot(DotAppearance::forStatus(AppStatus::transcribing(0, 1, "x", 0), false));
    // A pulse starts at full opacity; the wait below measures how long it takes to dip below 0.95.
    EXPECT_DOUBLE_EQ(presenter.shownDotOpacity(), 1.0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(test::waitUntil([&] { return presenter.shownDotOpacity() < 0.95; })) << "frames follow the pulse";
    const auto pulsed = std::chrono::milliseconds(clock.elapsed());
    // With the second argument true (Reduce Motion), the same status shows a steady dot.
    presenter.showDot(DotAppearance::forStatus(AppStatus::transcribing(0, 1, "x", 0), true));
    EXPECT_DOUBLE_EQ(presenter.shownDotOpacity(), 1.0);
    // Watched three times as long as the pulse took to dim the dot above.
    ASSERT_TRUE(test::spinPast(3 * pulsed));
    EXPECT_DOUBLE_EQ(presenter.shownDotOpacity(), 1.0) << "Reduce Motion: steady";
}

} // namespace

namespace {

TEST(QtTrayPresenter, FlashDimsTheIconAndFadesItBack)
{
    test::desktopTestApp();
    const AppStrings strings;
    ManualExecutor executor;
    MenuBarController controller(strings, WallClock::system(), executor);
    QtTrayPresenter presenter(controller);
    // Before install there is no icon, so the flash leaves the opacity at 1.0.
    presenter.flashButton(0.3); // before install: nothing to flash
    EXPECT_DOUBLE_EQ(presenter.shownIconOpacity(), 1.0);
    presenter.install();
    presenter.flashButton(0.3);
    EXPECT_NEAR(presenter.shownIconOpacity(), 0.3, 0.05);
    // The flash fades back to exactly 1.0 in real time.
    EXPECT_TRUE(test::waitUntil([&] { return presenter.shownIconOpacity() == 1.0; }));
}

} // namespace
