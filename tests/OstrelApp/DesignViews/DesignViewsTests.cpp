/*
 * Checks the design colours and widgets by rendering each widget offscreen into a transparent
 * ARGB32 image and reading alpha and colour at chosen pixels. The Design fixture installs a
 * FixedAppearanceProvider and keeps the returned Subscription. Its use method sets both that
 * appearance and the matching DesignColors palette, so one call switches a test between light,
 * dark and reduced transparency. render sizes and polishes a widget before painting it with its
 * children, and maxAlpha finds the strongest alpha in an image. Colour checks compare against
 * accentOf, the accent Zezuvadoda picks for the appearance, within a tolerance for rounding.
 */
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/Desktop/PortalAppearanceProvider.hpp"
#include "OstrelApp/Views/DecorativeBackground.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptCard.hpp"
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"
#include "OstrelApp/Zezuvadoda.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontInfo>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace ostrel;

namespace {

// The default Appearance is light; dark sets only isDark and leaves every other field at its
// default.
const Appearance light{};
const Appearance dark{.isDark = true};

// Each test runs with a fixed appearance and the matching Fusion palette, as
// the screenshot switch does.
class Design : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::desktopTestApp();
        QApplication::setStyle(QStringLiteral("Fusion"));
        use(light);
    }

    // Sets the appearance and the application palette together; widgets that read the palette and
    // widgets that read the provider then agree.
    void use(const Appearance& appearance)
    {
        provider_.set(appearance);
        QApplication::setPalette(DesignColors::palette(appearance.isDark));
    }

    // The widget is painted without being shown. resize and ensurePolished apply its size and
    // style first. The transparent fill plus DrawChildren alone, without DrawWindowBackground,
    // keeps any pixel the widget leaves unpainted at alpha 0.
    static QImage render(QWidget& widget, QSize size)
    {
        widget.resize(size);
        widget.ensurePolished();
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    static int maxAlpha(const QImage& image)
    {
        int result = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                result = std::max(result, image.pixelColor(x, y).alpha());
        return result;
    }

    FixedAppearanceProvider provider_;
    // Declared after provider_, so the provider exists when it is installed and outlives this
    // Subscription when the fixture is destroyed.
    Subscription installed_ = AppearanceProvider::install(provider_);
};

// The expected accent for an appearance, mapped to a QColor through DesignColors::of.
QColor accentOf(const Appearance& appearance)
{
    return DesignColors::of(Zezuvadoda::accent(appearance));
}

// Compares only the red, green and blue channels, each within the tolerance; callers check alpha
// on their own where it matters.
void expectNear(const QColor& actual, const QColor& expected, int tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << what;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << what;
}

TEST_F(Design, AccentFollowsTheAppearanceAndANoPreferencePalette)
{
    EXPECT_EQ(DesignColors::accent(), QColor::fromRgbF(0.48f, 0.33f, 0.16f));
    use(dark);
    EXPECT_EQ(DesignColors::accent(), QColor::fromRgbF(0.82f, 0.64f, 0.40f));

    // No portal (a bus that is not connected): the palette's lightness decides,
    // and a later palette change is followed.
    for (const bool darkPalette : {false, true}) {
        QApplication::setPalette(DesignColors::palette(darkPalette));
        PortalAppearanceProvider desktop(QDBusConnection(QStringLiteral("no-bus")));
        const Subscription installed = AppearanceProvider::install(desktop);
        EXPECT_EQ(DesignColors::accent(), accentOf(darkPalette ? dark : light)) << darkPalette;
        // The provider is already installed, yet flipping the palette alone must flip the accent.
        QApplication::setPalette(DesignColors::palette(!darkPalette));
        EXPECT_EQ(DesignColors::accent(), accentOf(darkPalette ? light : dark)) << darkPalette;
    }
}

TEST_F(Design, TintGivesTheWindowTheAccentAsHighlight)
{
    QWidget window;
    DesignColors::tint(window);
    EXPECT_EQ(window.palette().color(QPalette::Highlight), accentOf(light));
    use(dark);
    EXPECT_EQ(window.palette().color(QPalette::Highlight), accentOf(dark));
}

TEST_F(Design, RuleIsWidthByTwoInTheAccentAt55Percent)
{
    for (const auto& appearance : {light, dark}) {
        use(appearance);
        ManuscriptRule rule(40);
        EXPECT_EQ(rule.size(), QSize(40, 2));
        // When the rule reports a valid size hint its minimum size must be 40x2; otherwise its
        // fixed size is checked again.
        EXPECT_EQ(rule.sizeHint().isValid() ? rule.minimumSize() : rule.size(), QSize(40, 2));
        const QImage image = render(rule, rule.size());
        for (const int x : {2, 20, 37}) {
            for (const int y : {0, 1}) {
                const QColor pixel = image.pixelColor(x, y);
                // 0.55 * 255 = 140.25, so alpha 140 within 2, sampled near both ends and the
                // middle of both rows.
                EXPECT_NEAR(pixel.alpha(), std::lround(0.55 * 255), 2) << x << "," << y;
                expectNear(pixel, accentOf(appearance), 3, "rule pixel");
            }
        }
    }
}

TEST_F(Design, CardCornersAreClearAndItsInsideOpaque)
{
    for (const auto& appearance : {light, dark}) {
        use(appearance);
        ManuscriptCard card;
        const QImage image = render(card, QSize(200, 100));
        for (const QPoint corner : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 99), QPoint(199, 99)})
            EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
        const QColor inside = image.pixelColor(100, 50);
        EXPECT_EQ(inside.alpha(), 255);
        // Base washed with the accent at 4 %.
        const QColor base = QApplication::palette().color(QPalette::Base);
        const QColor accent = accentOf(appearance);
        // Channel by channel, for example a base channel of 1.0 and an accent channel of 0.48 give
        // 0.96 + 0.0192 = 0.9792.
        const QColor expected = QColor::fromRgbF(base.redF() * 0.96f + accent.redF() * 0.04f,
                                                 base.greenF() * 0.96f + accent.greenF() * 0.04f,
                                                 base.blueF() * 0.96f + accent.blueF() * 0.04f);
        expectNear(inside, expected, 2, "card inside");
        // The inner edge line: WindowText at 6 % over the fill, on the outermost pixel row.
        const QColor edge = image.pixelColor(100, 0);
        EXPECT_EQ(edge.alpha(), 255);
        const double ink = QApplication::palette().color(QPalette::WindowText).lightnessF();
        // The top row is the fill's lightness blended 94 to 6 with the WindowText lightness,
        // within 0.02.
        EXPECT_NEAR(edge.lightnessF(), inside.lightnessF() * 0.94 + ink * 0.06, 0.02);
    }
}

TEST_F(Design, CardPadsItsContentBySixteen)
{
    auto* label = new QWidget;
    label->setMinimumSize(10, 10);
    std::unique_ptr<ManuscriptCard> card(ManuscriptCard::around(label));
    card->resize(200, 100);
    card->show();
    // Lets the card's layout run before the label's geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(label->geometry().topLeft(), QPoint(16, 16));
    // Sixteen pixels on each side leave 200 - 32 = 168 for the content.
    EXPECT_EQ(label->width(), 200 - 32) << "full width";
}

TEST_F(Design, BackgroundOpacityForEachAppearance)
{
    struct Case {
        Appearance appearance;
        int maximum;
    };
    const Case cases[] = {
        {light, int(std::lround(0.07 * 255))},
        {dark, int(std::lround(0.05 * 255))},
        {Appearance{.reduceTransparency = true}, 0},
        {Appearance{.isDark = true, .reduceTransparency = true}, 0},
    };
    // Without a resolvable pattern every case would read alpha 0, and the reduced cases would pass
    // without testing anything.
    ASSERT_FALSE(DecorativeBackground::patternPath().isEmpty());
    for (const auto& c : cases) {
        use(c.appearance);
        DecorativeBackground background;
        const QImage image = render(background, QSize(300, 200));
        const int maximum = maxAlpha(image);
        const std::string name = std::string(c.appearance.isDark ? "dark" : "light") +
                                 (c.appearance.reduceTransparency ? " reduced" : "");
        if (c.maximum == 0) {
            EXPECT_EQ(maximum, 0) << name;
            continue;
        }
        EXPECT_NEAR(maximum, c.maximum, 1) << name;
        // Tinted with WindowText, and bottom-aligned: the lowest rows carry the pattern.
        int painted = 0, bottomPainted = 0;
        const QColor ink = QApplication::palette().color(QPalette::WindowText);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only pixels at the peak alpha count as pattern. Their colour may stray up to 40
                // from WindowText because so low an alpha keeps few bits per channel.
                if (pixel.alpha() == maximum) {
                    ++painted;
                    // Rows 150 to 199 are the bottom quarter of the 200-pixel height. More than a
                    // quarter of the painted pixels there shows the pattern sits at the bottom
                    // rather than spread evenly.
                    bottomPainted += y >= 150;
                    expectNear(pixel, ink, 40, name);
                }
            }
        }
        EXPECT_GT(painted, 500) << name;
        EXPECT_GT(bottomPainted, painted / 4) << name;
    }
}

TEST_F(Design, BackgroundFollowsAnAppearanceChangeWithoutBeingTold)
{
    DecorativeBackground background;
    // 18 and 13 are the same peaks as 0.07 and 0.05 of 255. The widget is built once and only the
    // provider changes, so it must pick up each change itself.
    EXPECT_NEAR(maxAlpha(render(background, QSize(120, 90))), 18, 1);
    use(dark);
    EXPECT_NEAR(maxAlpha(render(background, QSize(120, 90))), 13, 1);
    use(Appearance{.isDark = true, .reduceTransparency = true});
    EXPECT_EQ(maxAlpha(render(background, QSize(120, 90))), 0);
}

TEST_F(Design, ClicksPassThroughTheBackground)
{
    QWidget window;
    window.resize(200, 120);
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("OK"));
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // behind places the background in the window and returns it.
    DecorativeBackground* background = DecorativeBackground::behind(window);
    background->raise(); // even drawn above the button it takes no hit
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, ostrel::test::patienceMs()));
    EXPECT_EQ(background->geometry(), window.rect());
    EXPECT_EQ(background->focusPolicy(), Qt::NoFocus);

    // Window coordinates, since the click is sent to the window's handle.
    const QPoint centre = button->mapTo(&window, button->rect().center());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(clicks, 1);

    // The same layering with a widget that takes hits swallows the click.
    QWidget cover(&window);
    // A plain widget stacked the same way takes the click. That shows the first click reached the
    // button only because the background let it through.
    cover.setGeometry(window.rect());
    cover.show();
    cover.raise();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(clicks, 1);

    // It keeps filling the window.
    window.resize(260, 150);
    // Delivers the resize so the background can follow it.
    QApplication::processEvents();
    EXPECT_EQ(background->geometry(), QRect(0, 0, 260, 150));
}

TEST_F(Design, BackgroundIsHiddenFromAccessibility)
{
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("OK"), &window);
    DecorativeBackground* background = DecorativeBackground::behind(window);
    window.show();
    QAccessibleInterface* windowInterface = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(windowInterface, nullptr);
    bool sawButton = false;
    // Walks the window's direct accessible children. The background, if listed, must be flagged
    // invisible. The button must be listed and visible.
    for (int i = 0; i < windowInterface->childCount(); ++i) {
        QAccessibleInterface* child = windowInterface->child(i);
        if (child->object() == background) {
            EXPECT_TRUE(child->state().invisible) << "exposed to accessibility";
        }
        if (child->object() == button) {
            sawButton = true;
            EXPECT_FALSE(child->state().invisible);
        }
    }
    EXPECT_TRUE(sawButton);
    QAccessibleInterface* own = QAccessible::queryAccessibleInterface(background);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->state().invisible);
    // An empty name leaves a screen reader nothing to announce.
    EXPECT_TRUE(own->text(QAccessible::Name).isEmpty());
}

TEST_F(Design, GlassButtonFills)
{
    for (const auto& appearance : {light, dark}) {
        use(appearance);
        QPushButton prominent(QStringLiteral("OK"));
        QPushButton plain(QStringLiteral("OK"));
        manuscriptGlassButton(prominent, true);
        manuscriptGlassButton(plain, false);
        EXPECT_TRUE(isProminentGlassButton(prominent));
        EXPECT_FALSE(isProminentGlassButton(plain));
        const QSize size = prominent.sizeHint();
        // Both variants must share one size hint.
        ASSERT_EQ(plain.sizeHint(), size);
        // A point inside the fill, clear of the title and the edge.
        const QPoint probe(5, size.height() / 2);

        const QImage strong = render(prominent, size);
        EXPECT_EQ(strong.pixelColor(probe).alpha(), 255);
        expectNear(strong.pixelColor(probe), accentOf(appearance), 2, "prominent fill");
        // Pixel (0, 0) lies outside the rounded corner.
        EXPECT_EQ(strong.pixelColor(0, 0).alpha(), 0) << "rounded corner";
        // The title: white in light, near-black in dark.
        const QColor titleColour = appearance.isDark ? QColor(24, 24, 24) : QColor(Qt::white);
        bool titleSeen = false;
        // Scans the sixteen columns around the centre, top to bottom, and stops at the first pixel
        // that exactly matches the title colour.
        for (int x = size.width() / 2 - 8; x < size.width() / 2 + 8 && !titleSeen; ++x)
            for (int y = 0; y < size.height() && !titleSeen; ++y)
                titleSeen = strong.pixelColor(x, y) == titleColour;
        EXPECT_TRUE(titleSeen);

        const QImage soft = render(plain, size);
        const QColor ink = QApplication::palette().color(QPalette::WindowText);
        // 0.08 * 255 = 20.4 rounds to 20.
        EXPECT_NEAR(soft.pixelColor(probe).alpha(), std::lround(0.08 * 255), 2) << "plain fill";
        // At alpha 20 a channel keeps only about 4 bits.
        expectNear(soft.pixelColor(probe), ink, 14, "plain fill");
        // A 0.12 edge over the 0.08 fill composites to 0.08 + 0.12 * 0.92 = 0.1904, and 0.1904 *
        // 255 = 48.55 rounds to 49.
        EXPECT_NEAR(soft.pixelColor(size.width() / 2, 0).alpha(), std::lround((0.08 + 0.12 * 0.92) * 255), 3)
            << "plain edge";

        // Pressed: 10 % darker; disabled: 40 % opacity.
        prominent.setDown(true);
        // Each accent channel scaled by 0.9.
        expectNear(render(prominent, size).pixelColor(probe),
                   QColor::fromRgbF(accentOf(appearance).redF() * 0.9f, accentOf(appearance).greenF() * 0.9f,
                                    accentOf(appearance).blueF() * 0.9f),
                   2, "pressed");
        prominent.setDown(false);
        prominent.setEnabled(false);
        // 0.4 * 255 = 102.
        EXPECT_NEAR(render(prominent, size).pixelColor(probe).alpha(), std::lround(0.4 * 255), 2) << "disabled";

        // Switching the variant repaints with the other fill.
        manuscriptGlassButton(plain, true);
        // The same button, dressed again as prominent, must now paint the accent fill.
        expectNear(render(plain, size).pixelColor(probe), accentOf(appearance), 2, "switched");
    }
}

TEST_F(Design, GlassButtonFocusRingIsTheAccent)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("OK"));
    layout->addWidget(button);
    manuscriptGlassButton(*button, false);
    window.show();
    // The window must be active for setFocus to give the button focus.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, ostrel::test::patienceMs()));
    const QSize size = button->size();
    button->clearFocus();
    ASSERT_FALSE(button->hasFocus());
    // Row 1 at the centre lies on the button's edge; it must change on focus and become the opaque
    // accent.
    const QColor edgeBefore = render(*button, size).pixelColor(size.width() / 2, 1);
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    const QColor edge = render(*button, size).pixelColor(size.width() / 2, 1);
    EXPECT_NE(edge, edgeBefore);
    EXPECT_EQ(edge.alpha(), 255);
    expectNear(edge, accentOf(light), 3, "focus ring");
}

TEST_F(Design, HeadingFontSizesAndFace)
{
    QFont base(QStringLiteral("DejaVu Sans"));
    base.setPointSizeF(10);
    const std::pair<TextStyle, double> rows[] = {
        {TextStyle::largeTitle, 20},  {TextStyle::title, 17},     {TextStyle::title2, 13},
        {TextStyle::title3, 11.5},    {TextStyle::headline, 10},  {TextStyle::body, 10},
        {TextStyle::callout, 9.2},    {TextStyle::subheadline, 8.5}, {TextStyle::footnote, 7.7},
        {TextStyle::caption, 7.7},
    };
    for (const auto& [style, points] : rows) {
        // Each heading is DemiBold with a serif style hint, sized from the 10-point base.
        const QFont font = manuscriptHeading(style, base);
        EXPECT_DOUBLE_EQ(font.pointSizeF(), points) << int(style);
        EXPECT_EQ(font.weight(), QFont::DemiBold);
        EXPECT_EQ(font.styleHint(), QFont::Serif);
    }
    // QFontInfo reports the font actually matched, so this checks that a serif family was found,
    // not just requested.
    EXPECT_TRUE(QFontInfo(manuscriptHeading(TextStyle::title, base)).family().contains(QStringLiteral("Serif")))
        << QFontInfo(manuscriptHeading(TextStyle::title, base)).family().toStdString();
    // A pixel-sized base scales its pixels.
    QFont pixels = base;
    pixels.setPixelSize(20);
    // A 20-pixel base gives title2 26 pixels, the same 1.3 ratio as 13 points on the 10-point
    // base.
    EXPECT_EQ(manuscriptHeading(TextStyle::title2, pixels).pixelSize(), 26);
}

} // namespace
