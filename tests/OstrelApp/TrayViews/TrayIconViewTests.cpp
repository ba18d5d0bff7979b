/*
 * Tests QtTrayPresenter against the fixture's controller: the icon pixels for each status, the
 * pulse's frame rate and frame cache, the flash's frames, and the coalescing of a burst of
 * statuses. It also covers the status window that stands in for a missing tray host, and how the
 * icon and window trade places as a host probe reports a host appearing or going. The Presenter
 * fixture installs in SetUp, with the presenter declared after the fixture so that it is destroyed
 * first. Tests without a probe rely on QSystemTrayIcon reporting no tray here, which makes install
 * create the status window.
 */
#include "TrayFixture.hpp"

#include "OstrelApp/Views/QtStatusMenu.hpp"
#include "OstrelApp/Views/QtTrayPresenter.hpp"
#include "OstrelApp/Views/StatusWindow.hpp"
#include "OstrelApp/Views/TextFit.hpp"
#include "OstrelApp/Views/TrayIconRenderer.hpp"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Equal colours up to the rounding of premultiplied alpha.
::testing::AssertionResult sameRgb(const QColor& a, const QColor& b)
{
    // A tolerance of 3 per channel absorbs the rounding that premultiplied alpha introduces at
    // partial opacity.
    if (std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.name().toStdString() << " vs " << b.name().toStdString();
}

QColor dotPixel(const QIcon& icon, int size)
{
    const QImage image = icon.pixmap(size, size).toImage();
    // These are the same dot-centre points as (18, 5) in 22-point units, doubled at 44 px.
    return size == 22 ? image.pixelColor(18, 5) : image.pixelColor(36, 10);
}

class Presenter : public ::testing::Test {
protected:
    void SetUp() override { fixture.controller.install(presenter); }
    test::TrayFixture fixture;
    MenuBarController& controller = fixture.controller;
    QtTrayPresenter presenter{fixture.controller};
};

TEST_F(Presenter, IconPixelsForEveryStatus)
{
    struct Case {
        AppStatus status;
        // A null colour means the pixel is only compared with dot.color. An alpha of 0 or less
        // skips the fixed alpha check, and -1 marks a case whose alpha varies.
        const char* colour; // nullptr: no dot
        int alpha;
    };
    const Case cases[] = {
        {AppStatus::idle(), nullptr, 0},
        {AppStatus::error("x"), nullptr, 0},
        {AppStatus::recording(fixture.clock.now(), "call"), "#ff9f0a", 255},
        {AppStatus::windDown(), "#ff9f0a", 140},
        {AppStatus::queued(1), nullptr, 255}, // emerald: checked by hue below
        {AppStatus::preRoll(), nullptr, 255},
        {AppStatus::transcribing(0, 1, "x", 0), nullptr, 255},
        {AppStatus::waitingForMemory(), nullptr, -1},
    };
    for (const auto& c : cases) {
        controller.setStatus(c.status);
        const auto& dot = controller.dot();
        for (const int size : {22, 44}) {
            const QColor pixel = dotPixel(presenter.shownIcon(), size);
            // The failure label is the status spec plus the pixel size, for example "... @44".
            const std::string at = c.status.spec(fixture.clock.now()) + " @" + std::to_string(size);
            if (!dot.visible) {
                // With no dot, an alpha under 30 at its centre also shows that the glyph keeps out
                // of the dot's square.
                EXPECT_LT(pixel.alpha(), 30) << at << " no dot, no glyph in its square";
                continue;
            }
            // The expected colour comes from the controller's dot, built from its 0–1 channel
            // values.
            QColor expected = QColor::fromRgbF(float(dot.color.red), float(dot.color.green), float(dot.color.blue));
            EXPECT_TRUE(sameRgb(pixel, expected)) << at;
            if (c.colour) {
                EXPECT_TRUE(sameRgb(pixel, QColor(c.colour))) << at;
            }
            // The alpha must equal the dot's opacity at time 0, scaled to 255.
            EXPECT_NEAR(pixel.alpha(), 255 * dot.opacityAt(0), 3) << at;
            if (c.alpha > 0) {
                EXPECT_NEAR(pixel.alpha(), c.alpha, 3) << at;
            }
        }
    }
    EXPECT_EQ(presenter.trayIcon()->toolTip().toStdString(), controller.tooltip());
    EXPECT_EQ(presenter.accessibilityValue(), controller.accessibilityValue());
}

TEST_F(Presenter, APulseSendsAtMostEightFramesASecondFromACache)
{
    const int steadySent = presenter.framesSent();
    controller.setStatus(AppStatus::recording(fixture.clock.now(), "call"));
    const int afterSteady = presenter.framesSent();
    // Past three of a pulse's frame times: a frame scheduled would have come.
    ASSERT_TRUE(test::spinPast(3 * std::chrono::milliseconds(1000 / QtTrayPresenter::pulseFramesPerSecond)));
    EXPECT_EQ(presenter.framesSent(), afterSteady) << "a steady status schedules nothing";
    EXPECT_GE(afterSteady, steadySent);

    controller.setStatus(AppStatus::preRoll());
    const int start = presenter.framesSent();
    QElapsedTimer pulsing;
    pulsing.start();
    // A wait for four frames first shows that the pre-roll dot pulses at all.
    ASSERT_TRUE(test::spinUntil([&] { return presenter.framesSent() - start >= 4; })) << "it pulses";
    // A busy loop sends fewer frames, never more; 2 for the frame that was
    // due at the start and a timer's early slack.
    const int sent = presenter.framesSent() - start;
    // The bound is the rate times the elapsed seconds, plus 2 for the frame due at the start and a
    // timer firing early.
    EXPECT_LE(sent, QtTrayPresenter::pulseFramesPerSecond * (pulsing.elapsed() / 1000.0) + 2) << "at most 8 a second";
    // One cycle is twice the half period, in seconds; at 0.75 s that is 1.5 s, or 12 frames at 8 a
    // second.
    const double cycle = 2 * controller.dot().pulse->halfPeriod;
    const int sentBefore = presenter.framesSent();
    // More frames than a cycle has steps: each step is drawn once (the two
    // steady frames before), the ones after the first cycle come from the cache.
    ASSERT_TRUE(test::spinUntil(
        [&] { return presenter.framesSent() - sentBefore > cycle * QtTrayPresenter::pulseFramesPerSecond; }));
    // Once more frames have been sent than a cycle has steps, drawing stays at the cycle's steps
    // plus the two steady frames, so the repeats come from the cache.
    EXPECT_LE(presenter.framesDrawn(), cycle * QtTrayPresenter::pulseFramesPerSecond + 2);
}

TEST_F(Presenter, PulseStepsRepeatEachCycle)
{
    // With a half period of 0.75 s the cycle is 1.5 s, cut into 0.125 s steps. So 0.124 s is still
    // step 0, 0.125 s is step 1, 1.5 s wraps back to 0, and a negative time gives 0.
    EXPECT_EQ(QtTrayPresenter::pulseStep(0.75, 0), 0);
    EXPECT_EQ(QtTrayPresenter::pulseStep(0.75, 0.124), 0);
    EXPECT_EQ(QtTrayPresenter::pulseStep(0.75, 0.125), 1);
    EXPECT_EQ(QtTrayPresenter::pulseStep(0.75, 1.5), 0) << "12 steps to the cycle";
    EXPECT_EQ(QtTrayPresenter::pulseStep(0.75, -1), 0);
}

TEST_F(Presenter, TheFlashDipsAndComesBackInFourFrames)
{
    // The flash has four alphas, rising strictly from the given 0.3 to 1.0, with the three steps
    // after the first spaced flashFrameMs apart and at most 260 ms in all.
    const auto alphas = QtTrayPresenter::flashAlphas(0.3);
    ASSERT_EQ(alphas.size(), 4u);
    EXPECT_DOUBLE_EQ(alphas.front(), 0.3);
    EXPECT_DOUBLE_EQ(alphas.back(), 1.0);
    EXPECT_LE(3 * QtTrayPresenter::flashFrameMs, 260);
    for (std::size_t i = 1; i < alphas.size(); ++i)
        EXPECT_GT(alphas[i], alphas[i - 1]);

    controller.setStatus(AppStatus::recording(fixture.clock.now(), "call"));
    // The glyph's full alpha at 22 px, taken before the flash, is the reference for its dimmed
    // value.
    const int glyphFull = test::maxAlpha(presenter.shownIcon(), 22);
    presenter.flashButton(0.3);
    EXPECT_DOUBLE_EQ(presenter.shownIconOpacity(), 0.3);
    // The flash scales the dot and the glyph alike, to 0.3 of their full alpha.
    EXPECT_NEAR(dotPixel(presenter.shownIcon(), 22).alpha(), 0.3 * 255, 3);
    EXPECT_NEAR(test::maxAlpha(presenter.shownIcon(), 22), 0.3 * glyphFull, 3);
    const int before = presenter.framesSent();
    EXPECT_TRUE(test::spinUntil([&] { return presenter.shownIconOpacity() == 1.0; }));
    // After the first dimmed frame, exactly three more frames bring the icon back to 1.0.
    EXPECT_EQ(presenter.framesSent() - before, 3);
    EXPECT_EQ(dotPixel(presenter.shownIcon(), 22).alpha(), 255);
}

TEST(TrayIconRenderer, GlyphColourForThePanel)
{
    // The first argument is whether the panel is dark, the second the desktop name. KDE follows
    // the flag, a desktop string containing GNOME gets white even when the flag is false, and an
    // empty name falls back to the flag.
    EXPECT_EQ(TrayIconRenderer::panelGlyphColor(false, "KDE"), QColor(Qt::black));
    EXPECT_EQ(TrayIconRenderer::panelGlyphColor(true, "KDE"), QColor(Qt::white));
    EXPECT_EQ(TrayIconRenderer::panelGlyphColor(false, "ubuntu:GNOME"), QColor(Qt::white));
    EXPECT_EQ(TrayIconRenderer::panelGlyphColor(false, ""), QColor(Qt::black));
}

TEST(TrayIconRenderer, TheGlyphStaysClearOfTheDotsSquare)
{
    test::desktopTestApp();
    const DotAppearance none;
    for (const int size : {22, 44}) {
        const QImage image = TrayIconRenderer::render(size, none, 1.0, Qt::black);
        // s is 1 at 22 px and 2 at 44 px; the loops scan the dot's square, x from 15 to 20 and y
        // from 2 to 7 in 22-point units.
        const int s = size / 22;
        int painted = 0;
        for (int y = 2 * s; y < 8 * s; ++y)
            for (int x = 15 * s; x < 21 * s; ++x)
                painted += image.pixelColor(x, y).alpha() > 0;
        EXPECT_EQ(painted, 0) << size;
    }
}

TEST(TrayIconRenderer, MenuSymbolsTintedOrTemplate)
{
    test::desktopTestApp();
    for (const char* name : {"scroll", "record.circle", "stop.circle", "xmark.circle", "xmark", "arrow.down.circle",
                             "lock.shield", "square.and.arrow.down", "folder", "gearshape", "questionmark.circle",
                             "power"}) {
        // The spec here has no tint and opacity 1.0, so each symbol is drawn opaque in the given
        // colour (blue).
        const QImage image = TrayIconRenderer::symbolImage({name, std::nullopt, 1.0}, 32, Qt::blue);
        ASSERT_FALSE(image.isNull()) << name;
        int painted = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    ++painted;
                    EXPECT_EQ(pixel.rgb(), QColor(Qt::blue).rgb()) << name;
                }
            }
        }
        EXPECT_GT(painted, 20) << name;
    }
    const auto red = Palette::shared().red;
    // A tint overrides the given colour, and 0.3 opacity gives a centre alpha of about 77.
    const QImage tinted = TrayIconRenderer::symbolImage({"record.circle", red, 0.3}, 32, Qt::blue);
    const QColor centre = tinted.pixelColor(16, 16);
    EXPECT_NEAR(centre.alpha(), 0.3 * 255, 2);
    EXPECT_TRUE(sameRgb(centre, QColor::fromRgbF(float(red.red), float(red.green), float(red.blue))));
    // An unknown name and a name with a "../" prefix both yield a null image rather than a file
    // from another place.
    EXPECT_TRUE(TrayIconRenderer::symbolImage({"no.such", std::nullopt, 1.0}, 16, Qt::black).isNull());
    EXPECT_TRUE(TrayIconRenderer::symbolImage({"../scroll", std::nullopt, 1.0}, 16, Qt::black).isNull());
}

// A burst of statuses while the loop runs (a thousand files taken at once,
// a status each): the window's layout, the icon and the menu follow at most
// once a frame, and the refresh at the frame's end shows the last one.
TEST_F(Presenter, ABurstOfStatusesRefreshesOnceAFrame)
{
    StatusWindow* window = presenter.statusWindow();
    ASSERT_NE(window, nullptr);
    const int views = presenter.viewRefreshes();
    const int menus = presenter.menuRebuilds();
    constexpr int burst = 1000;
    int viewsInBurst = -1;
    int menusInBurst = -1;
    QEventLoop loop;
    // All 1000 statuses are set inside one event-loop turn, so nothing scheduled can run between
    // them.
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < burst; ++i)
            controller.setStatus(AppStatus::transcribing(i, burst, "File " + std::to_string(i), 0));
        // The refresh counts are taken before the burst's turn ends; at most one may already have
        // happened by then.
        viewsInBurst = presenter.viewRefreshes() - views;
        menusInBurst = presenter.menuRebuilds() - menus;
    });
    QTimer quitWhenShown;
    // The loop quits once the burst has run and no refresh is pending; it polls every 5 ms.
    QObject::connect(&quitWhenShown, &QTimer::timeout, [&] {
        if (viewsInBurst >= 0 && !presenter.refreshPending())
            loop.quit();
    });
    quitWhenShown.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // a hang guard only
    loop.exec();
    ASSERT_GE(viewsInBurst, 0);
    EXPECT_FALSE(presenter.refreshPending());
    EXPECT_LE(viewsInBurst, 1) << "at most the burst's first";
    EXPECT_LE(menusInBurst, 1);
    // Over the whole test, at most the burst's first refresh and the one at the frame's end
    // happen.
    EXPECT_LE(presenter.viewRefreshes() - views, 2);
    EXPECT_LE(presenter.menuRebuilds() - menus, 2);
    EXPECT_EQ(window->statusLabel()->text().toStdString(), controller.statusText());
    EXPECT_EQ(window->statusLabel()->accessibleDescription().toStdString(), controller.accessibilityValue());
    ASSERT_FALSE(presenter.menu()->actions().isEmpty());
    // The frame-end refresh shows the last status, both in the window and in the menu header.
    EXPECT_EQ(presenter.menu()->actions().front()->text().toStdString(), controller.menu().front().title);
}

TEST_F(Presenter, WithoutATrayHostTheStatusWindowShowsStatusAndMenu)
{
    // The test requires an environment with no tray; otherwise install would not make the window.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    StatusWindow* window = presenter.statusWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Ostrel");

    controller.setActiveModel("GigaAM");
    controller.setStatus(AppStatus::recording(fixture.clock.now(), "call"));
    EXPECT_EQ(window->statusLabel()->text().toStdString(), controller.statusText());
    EXPECT_EQ(window->statusLabel()->accessibleDescription().toStdString(), controller.accessibilityValue());
    EXPECT_EQ(window->languageLabel()->text().toStdString(), controller.languageLine());
    // The window ticks only while recording and shown.
    EXPECT_TRUE(window->refreshRunning()) << "recording and shown";
    fixture.clock.advance(61s);
    // After 61 s on the manual clock, the label catches up with statusText within one of the
    // window's ticks.
    EXPECT_TRUE(test::spinUntil([&] { return window->statusLabel()->text().toStdString() == controller.statusText(); }))
        << "ticks each second";
    controller.setStatus(AppStatus::idle());
    // Idle stops the tick; recording then restarts it, until the close below.
    EXPECT_FALSE(window->refreshRunning());
    controller.setStatus(AppStatus::recording(fixture.clock.now(), "call"));
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->refreshRunning()) << "a hidden window never ticks";
    EXPECT_EQ(presenter.statusWindow(), window) << "closing only hides it";

    presenter.showStatusWindow();
    // The window's Menu button opens the presenter's menu, which the controller counts as open
    // until it is hidden.
    window->menuButton()->click();
    EXPECT_TRUE(presenter.menu()->isVisible());
    EXPECT_TRUE(controller.menuIsOpen());
    presenter.menu()->hide();
    EXPECT_FALSE(controller.menuIsOpen());
}

// The Menu button's opening shows a failure once, which the window then no
// longer shows: the window takes the status that follows (and its size)
// first, and the menu pops up at the button where it then stands. Its header
// shows the failure cut to the header's width, whole in its tooltip, so a
// long failure never makes the menu span the screen from its left edge.
TEST_F(Presenter, TheStatusWindowsMenuPopsUpAtItsButtonAfterTheOpening)
{
    StatusWindow* window = presenter.statusWindow();
    ASSERT_NE(window, nullptr);
    const std::string message = fixture.strings.text("error.service.crashed.recorded");
    controller.setStatus(AppStatus::error(message));
    // refreshNow applies the error at once, so the width taken next is the width with the error
    // shown.
    presenter.refreshNow();
    const int wide = window->width();
    window->menuButton()->click();
    ASSERT_TRUE(presenter.menu()->isVisible());
    // The wait is for the refresh the opening queued, which shows the status after the consumed
    // error.
    ASSERT_TRUE(test::spinUntil([&] {
        return !presenter.refreshPending() && window->statusLabel()->text().toStdString() == controller.statusText();
    }));
    EXPECT_LT(window->width(), wide) << "the window shows the status that follows";
    const QAction* header = presenter.menu()->actions().front();
    EXPECT_EQ(header->toolTip().toStdString(), "Error: " + message);
    EXPECT_TRUE(header->text().startsWith(QStringLiteral("Error: "))) << header->text().toStdString();
    // The header's text is cut to headerWidth; its tooltip (checked above) keeps the whole
    // message.
    EXPECT_LE(presenter.menu()->fontMetrics().horizontalAdvance(header->text()), QtStatusMenu::headerWidth);
    const QPushButton* button = window->menuButton();
    const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect menu = presenter.menu()->geometry();
    EXPECT_EQ(menu.left(), at.left()) << "the menu popped up away from its button";
    // The menu lies just below the button, or just above it when there is no room below.
    EXPECT_TRUE(menu.top() == at.bottom() + 1 || menu.bottom() + 1 == at.top())
        << menu.top() << " / " << at.top() << "-" << at.bottom();
    presenter.menu()->hide();
}

// The status window is as wide as its lines (within its normal width and the
// screen); only a language line that still cannot fit is cut, with its whole
// text as the tooltip.
TEST_F(Presenter, TheStatusWindowFitsItsLinesWithinTheScreen)
{
    StatusWindow* window = presenter.statusWindow();
    ASSERT_NE(window, nullptr);
    // Forces a layout, then counts a line as whole only if it has no tooltip and its width holds
    // the text's advance.
    const auto whole = [](QLabel* line) {
        line->window()->layout()->activate();
        return line->toolTip().isEmpty() && line->width() >= line->fontMetrics().horizontalAdvance(line->text());
    };
    for (const char* language : {"ru", "auto"}) {
        SCOPED_TRACE(language);
        controller.setLanguage(language);
        controller.setActiveModel("Whisper Tarvik Turbo v3");
        EXPECT_EQ(window->languageLabel()->text().toStdString(), controller.languageLine());
        EXPECT_TRUE(whole(window->languageLabel()));
        EXPECT_TRUE(whole(window->statusLabel()));
        EXPECT_GE(window->width(), StatusWindow::minimumWidth);
    }

    // A 400-character model name makes the language line too wide for any screen, so only that
    // line is cut.
    controller.setActiveModel(std::string(400, 'W')); // wider than any screen
    const int screenWidth = window->screen()->availableGeometry().width();
    EXPECT_LE(window->width(), screenWidth);
    // The cut line ends with the cut mark, and its tooltip carries the whole language line.
    EXPECT_TRUE(window->languageLabel()->text().endsWith(QChar(0x2026))) << window->languageLabel()->text().toStdString();
    EXPECT_EQ(window->languageLabel()->toolTip().toStdString(), controller.languageLine());
    EXPECT_EQ(window->statusLabel()->text().toStdString(), controller.statusText());
    EXPECT_TRUE(whole(window->statusLabel())) << "the line that fits is left whole";

    controller.setActiveModel("GigaAM v3");
    EXPECT_EQ(window->languageLabel()->text().toStdString(), controller.languageLine());
    EXPECT_TRUE(whole(window->languageLabel()));
    // With a short name again, the window shrinks well below the screen's width.
    EXPECT_LT(window->width(), screenWidth - 100) << "it narrows again";
}

// A long status (the crash message, longest in Russian) wraps within the
// window's normal width, whole, and the window grows in height instead; a
// word wider than a line is cut in its middle, never widening the window.
TEST_F(Presenter, ALongStatusWrapsWithinTheNormalWidthInEitherLanguage)
{
    StatusWindow* window = presenter.statusWindow();
    ASSERT_NE(window, nullptr);
    // The height with the idle status is the one-line baseline.
    const int oneLine = window->height();
    const auto laidOut = [&] {
        window->layout()->activate();
        QCoreApplication::processEvents();
    };
    for (const char* language : {"en", "ru"}) {
        fixture.strings.setLanguage(language);
        for (const char* key : {"error.service.crashed.recorded", "error.service.crashed.dropped"}) {
            SCOPED_TRACE(std::string(language) + " " + key);
            const std::string message = fixture.strings.text(key);
            // A message equal to its key would mean no translation was found.
            ASSERT_NE(message, key);
            controller.setStatus(AppStatus::error(message));
            laidOut();
            EXPECT_LE(window->width(), StatusWindow::normalWidth);
            EXPECT_EQ(window->statusLabel()->text().toStdString(), controller.statusText()) << "whole, not cut";
            EXPECT_TRUE(window->statusLabel()->toolTip().isEmpty());
            EXPECT_GT(window->height(), oneLine);
            // The crash messages wrap to at least three lines within the normal width.
            EXPECT_GE(window->statusLabel()->height(), 3 * window->statusLabel()->fontMetrics().lineSpacing());
            // An empty description means TextFit finds no cut text in the window.
            EXPECT_EQ(TextFit::describe(TextFit::cutTexts(*window)).toStdString(), "");
        }
    }
    fixture.strings.setLanguage("en");
    // A 300-character word cannot wrap, so it is cut inside the line, with the whole status in the
    // tooltip, and the width still stays within normalWidth.
    controller.setStatus(AppStatus::error("Failed: " + std::string(300, 'x') + " here"));
    laidOut();
    EXPECT_LE(window->width(), StatusWindow::normalWidth);
    EXPECT_TRUE(window->statusLabel()->text().contains(QChar(0x2026)));
    EXPECT_EQ(window->statusLabel()->toolTip().toStdString(), controller.statusText());
    EXPECT_EQ(TextFit::describe(TextFit::cutTexts(*window)).toStdString(), "");
    controller.setStatus(AppStatus::idle());
    laidOut();
    // Idle shrinks the window back to its one-line height.
    EXPECT_EQ(window->height(), oneLine) << "one line again";
}

TEST(QtTrayPresenter, ReportsTheStatusWindowOnceWhenItIsMade)
{
    test::TrayFixture fixture;
    QtTrayPresenter presenter(fixture.controller);
    std::vector<StatusWindow*> made;
    presenter.onStatusWindowMade = [&](StatusWindow& window) {
        // The callback runs before the window is shown, and only once per window.
        EXPECT_FALSE(window.isVisible()) << "reported before it shows";
        made.push_back(&window);
    };
    fixture.controller.install(presenter); // no tray host here: made at install
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], presenter.statusWindow());
    // Closing and showing again reuse the same window, so no second report is made.
    presenter.statusWindow()->close();
    presenter.showStatusWindow();
    EXPECT_EQ(made.size(), 1u) << "closing only hides it";
}

TEST(QtTrayPresenter, EndsWhileItsMenuIsOpen)
{
    test::TrayFixture fixture;
    {
        // The presenter is destroyed at the brace while its menu is open.
        QtTrayPresenter presenter(fixture.controller);
        fixture.controller.install(presenter);
        presenter.statusWindow()->menuButton()->click();
        ASSERT_TRUE(presenter.menu()->isVisible());
        ASSERT_TRUE(fixture.controller.menuIsOpen());
    }
    // The presenter's destruction closes the menu in the controller and stops both timers.
    EXPECT_FALSE(fixture.controller.menuIsOpen());
    EXPECT_FALSE(fixture.controller.headerTimerRunning()) << "no tick reaches the presenter that is gone";
    EXPECT_FALSE(fixture.controller.actionBlinkRunning());
    // Spinning afterwards lets any queued work run with the presenter already gone.
    ASSERT_TRUE(test::spinPast(20ms));
}

TEST_F(Presenter, ALeftClickOnTheIconShowsTheWindow)
{
    presenter.statusWindow()->hide();
    // A context activation leaves the window hidden; only Trigger shows it.
    emit presenter.trayIcon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(presenter.statusWindow()->isVisible());
    emit presenter.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(presenter.statusWindow()->isVisible());
}

// With a host probe the presenter asks Qt nothing about a tray until a host
// is there (Qt settles its protocol at the first question); a host that
// appears later gets the icon, and the status window that stood in goes
// unless the user has its menu open.
TEST(QtTrayPresenter, AHostThatAppearsLaterGetsTheIcon)
{
    for (const bool menuOpen : {false, true}) {
        SCOPED_TRACE(menuOpen ? "menu open" : "menu closed");
        test::TrayFixture fixture;
        bool host = false;
        int asked = 0;
        // The probe counts each question; install asks it exactly once.
        QtTrayPresenter presenter(fixture.controller, [&] {
            ++asked;
            return host;
        });
        fixture.controller.install(presenter);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(presenter.trayIcon(), nullptr) << "no tray question before a host is there";
        EXPECT_FALSE(presenter.iconShown());
        ASSERT_NE(presenter.statusWindow(), nullptr);
        EXPECT_TRUE(presenter.statusWindow()->isVisible());
        if (menuOpen)
            presenter.statusWindow()->menuButton()->click();

        host = true;
        presenter.hostAppeared();
        QSystemTrayIcon* icon = presenter.trayIcon();
        ASSERT_NE(icon, nullptr);
        EXPECT_TRUE(presenter.iconShown());
        EXPECT_TRUE(icon->isVisible());
        EXPECT_EQ(icon->toolTip().toStdString(), fixture.controller.tooltip());
        EXPECT_FALSE(icon->icon().isNull());
        EXPECT_EQ(icon->contextMenu(), presenter.menu());
        // The window goes when the host appears, unless its menu is open.
        EXPECT_EQ(presenter.statusWindow()->isVisible(), menuOpen);
        presenter.menu()->hide();

        presenter.statusWindow()->hide();
        emit icon->activated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(presenter.statusWindow()->isVisible()) << "a left click brings it back";
        // A second report of a host does not make a second icon.
        presenter.hostAppeared();
        EXPECT_EQ(presenter.trayIcon(), icon) << "one icon";
    }
}

// A host that goes (a panel that crashed) takes the icon down and leaves the
// status window; one that comes back takes the window away again. Never both
// surfaces, never none, however often the host comes and goes.
TEST(QtTrayPresenter, AHostThatGoesLeavesTheWindowAndOneThatReturnsTheIcon)
{
    test::TrayFixture fixture;
    bool host = true;
    QtTrayPresenter presenter(fixture.controller, [&] { return host; });
    fixture.controller.install(presenter);
    QSystemTrayIcon* icon = presenter.trayIcon();
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(presenter.statusWindow(), nullptr);
    const auto windowShown = [&] { return presenter.statusWindow() && presenter.statusWindow()->isVisible(); };
    // Fifty flaps check that exactly one surface shows after each change, and that the icon object
    // is reused each time.
    for (int flap = 1; flap <= 50; ++flap) {
        SCOPED_TRACE(flap);
        host = false;
        presenter.hostGone();
        ASSERT_FALSE(presenter.iconShown());
        ASSERT_FALSE(icon->isVisible()) << "the icon comes down";
        ASSERT_TRUE(windowShown()) << "the window stands in";
        // A second report of the host going is ignored.
        presenter.hostGone();
        ASSERT_TRUE(windowShown()) << "a going heard twice changes nothing";
        host = true;
        presenter.hostAppeared();
        ASSERT_EQ(presenter.trayIcon(), icon) << "the one icon, up again";
        ASSERT_TRUE(presenter.iconShown());
        ASSERT_TRUE(icon->isVisible());
        ASSERT_FALSE(windowShown());
    }
    EXPECT_EQ(icon->toolTip().toStdString(), fixture.controller.tooltip());
}

// The host that goes had the menu open: it will never report the close.
TEST(QtTrayPresenter, AMenuTheGoneHostHadOpenCloses)
{
    test::TrayFixture fixture;
    QtTrayPresenter presenter(fixture.controller, [] { return true; });
    fixture.controller.install(presenter);
    // This simulates the host opening the menu; the host's going must close it in the controller.
    presenter.menuAboutToShow(); // as the host's opening reports it
    ASSERT_TRUE(fixture.controller.menuIsOpen());
    presenter.hostGone();
    EXPECT_FALSE(fixture.controller.menuIsOpen());
    EXPECT_FALSE(fixture.controller.headerTimerRunning());
}

// A relaunch shows the window, also one the user had minimised.
TEST_F(Presenter, ShowingTheWindowBringsItOutOfMinimised)
{
    StatusWindow* window = presenter.statusWindow();
    ASSERT_NE(window, nullptr);
    // A minimised window counts as visible, so showing it must also restore it.
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    presenter.showStatusWindow();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

TEST(QtTrayPresenter, AHostAtInstallGetsTheIconAndNoWindow)
{
    test::TrayFixture fixture;
    // With a host at install, the icon is made and no status window is created at all.
    QtTrayPresenter presenter(fixture.controller, [] { return true; });
    fixture.controller.install(presenter);
    ASSERT_NE(presenter.trayIcon(), nullptr);
    EXPECT_TRUE(presenter.iconShown());
    EXPECT_EQ(presenter.statusWindow(), nullptr);
    EXPECT_EQ(presenter.trayIcon()->toolTip().toStdString(), fixture.controller.tooltip());
}

} // namespace
