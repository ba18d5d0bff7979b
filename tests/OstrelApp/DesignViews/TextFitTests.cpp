// The cut-text finder the window tests and the screenshot mode rely on: each
// kind of widget it knows, cut and whole, and what it passes over.
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/Views/ElidedLabel.hpp"
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"
#include "OstrelApp/Views/TextFit.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace ostrel;

namespace {

// A title long enough to be cut in every squeezed case below.
const QString longText = QStringLiteral("Продолжить настройку записи звонков");

struct Fixture : ::testing::Test {
    void SetUp() override
    {
        test::desktopTestApp();
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
};

// A window holding one widget, laid out at `width` (0: its own size).
std::unique_ptr<QWidget> windowWith(QWidget* child, int width)
{
    // WA_DontShowOnScreen lets show() lay the window out and mark it visible without mapping it.
    // The trailing stretch keeps the child at its preferred height.
    auto window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    column->addWidget(child);
    column->addStretch(1);
    window->setAttribute(Qt::WA_DontShowOnScreen);
    if (width > 0)
        window->setFixedWidth(width);
    window->show();
    return window;
}

TEST_F(Fixture, EachKindIsFoundCutAndPassedWhole)
{
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        // Squeezed below what the text needs, then at its ease.
        std::function<void(QWidget&)> squeeze;
    };
    const Case cases[] = {
        {"push button", [] { return new QPushButton(longText); }, [](QWidget& w) { w.setMaximumWidth(60); }},
        {"glass button", [] {
             auto* b = new QPushButton(longText);
             manuscriptGlassButton(*b, true);
             return b;
         }, [](QWidget& w) { w.setMaximumWidth(60); }},
        {"check box", [] { return new QCheckBox(longText); }, [](QWidget& w) { w.setMaximumWidth(60); }},
        {"one-line label", [] { return new QLabel(longText); }, [](QWidget& w) { w.setMaximumWidth(60); }},
        {"wrapping label", [] {
             // Three copies of the text wrap onto several lines, so squeezing the height to one
             // line cuts it.
             auto* l = new QLabel(longText + QStringLiteral(" ") + longText + QStringLiteral(" ") + longText);
             l->setWordWrap(true);
             return l;
         }, [](QWidget& w) { w.setMaximumHeight(w.fontMetrics().height()); }},
        {"combo box", [] {
             auto* c = new QComboBox;
             c->addItem(longText);
             return c;
         }, [](QWidget& w) { w.setMaximumWidth(80); }},
        {"empty field's placeholder", [] {
             auto* e = new QLineEdit;
             e->setPlaceholderText(longText);
             // Its size hint is a fixed count of characters, not its text.
             e->setMinimumWidth(e->fontMetrics().horizontalAdvance(longText) + 24);
             return e;
         }, [](QWidget& w) {
             // Drops the minimum that make set, so the maximum of 80 can take effect.
             w.setMinimumWidth(0);
             w.setMaximumWidth(80);
         }},
        {"tab bar", [] {
             auto* tabs = new QTabWidget;
             // Without scroll buttons the three tabs must shrink their titles to fit 200 pixels.
             tabs->setUsesScrollButtons(false);
             for (int i = 0; i < 3; ++i)
                 tabs->addTab(new QWidget, longText);
             return tabs;
         }, [](QWidget& w) { w.setMaximumWidth(200); }},
    };
    // Each case builds two widgets. At its ease the widget must report no cut. Squeezed, it must
    // report exactly one cut that holds the whole text and needs more width than it has.
    for (const auto& c : cases) {
        QWidget* whole = c.make();
        const auto roomy = windowWith(whole, 0);
        EXPECT_TRUE(TextFit::cutTexts(*roomy).empty()) << c.name << ":\n" << TextFit::describe(TextFit::cutTexts(*roomy)).toStdString();

        QWidget* squeezed = c.make();
        c.squeeze(*squeezed);
        const auto narrow = windowWith(squeezed, 0);
        const auto cuts = TextFit::cutTexts(*narrow);
        ASSERT_EQ(cuts.size(), 1u) << c.name << ":\n" << TextFit::describe(cuts).toStdString();
        EXPECT_TRUE(cuts[0].text.contains(longText)) << c.name;
        EXPECT_GT(cuts[0].needed, cuts[0].given) << c.name;
    }
}

TEST_F(Fixture, APathCutInTheMiddleOnPurposeIsPassedOver)
{
    // A path of 200 'd' characters cannot fit 200 pixels.
    auto* longPath = new ElidedLabel(QStringLiteral("~/") + QString(200, 'd') + QStringLiteral("/Ostrel"));
    const auto narrow = windowWith(longPath, 200);
    // Confirms the label really elided its text, so the empty result below means the finder
    // skipped it rather than found it whole.
    ASSERT_NE(longPath->text(), longPath->fullText()) << "the label did cut";
    EXPECT_TRUE(TextFit::cutTexts(*narrow).empty());
}

TEST_F(Fixture, AGlassButtonAtItsSizeHintShowsItsWholeTitle)
{
    // Short titles get the style's 80-point minimum; long ones only the
    // style's margins, narrower than the look's own 8 points a side.
    for (const QString title : {"Continue", "Finish", "Продолжить", "Завершить", "Принять и продолжить"}) {
        for (const bool prominent : {true, false}) {
            auto* button = new QPushButton(title);
            manuscriptGlassButton(*button, prominent);
            auto* row = new QWidget;
            auto* layout = new QHBoxLayout(row);
            layout->addStretch(1);
            layout->addWidget(button);
            const auto window = windowWith(row, 600);
            // The stretch pushes the button right, at exactly its size-hint width.
            ASSERT_EQ(button->width(), button->sizeHint().width()) << title.toStdString();
            ASSERT_TRUE(glassTitleWidth(*button));
            // The width glassTitleWidth reports for the title must be at least the title's own
            // advance in the button's font.
            EXPECT_GE(*glassTitleWidth(*button), button->fontMetrics().horizontalAdvance(title)) << title.toStdString();
            EXPECT_TRUE(TextFit::cutTexts(*window).empty()) << TextFit::describe(TextFit::cutTexts(*window)).toStdString();
        }
    }
    QPushButton plain(QStringLiteral("Continue"));
    // A button never passed to manuscriptGlassButton reports no title width.
    EXPECT_FALSE(glassTitleWidth(plain)) << "a button the look did not dress";
}

TEST_F(Fixture, HiddenWidgetsAndOtherWindowsAreNotLookedAt)
{
    auto* hidden = new QPushButton(longText);
    hidden->setMaximumWidth(40);
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->addWidget(hidden);
    const auto window = windowWith(box, 0);
    hidden->hide();
    // A dialog is a window of its own, checked when it is shown.
    auto* sheet = new QWidget(window.get(), Qt::Dialog);
    auto* sheetButton = new QPushButton(longText, sheet);
    sheetButton->setFixedWidth(40);
    // Neither the hidden 40-pixel button nor the dialog's 40-pixel button is counted.
    EXPECT_TRUE(TextFit::cutTexts(*window).empty()) << TextFit::describe(TextFit::cutTexts(*window)).toStdString();
    hidden->show();
    window->layout()->activate();
    // Once the hidden button is shown and the layout rerun, it alone is reported; the dialog's
    // button is still skipped.
    EXPECT_EQ(TextFit::cutTexts(*window).size(), 1u);
}

TEST_F(Fixture, DescribeNamesTheWidgetTextAndSizes)
{
    auto* button = new QPushButton(QStringLiteral("Завершить"));
    button->setObjectName(QStringLiteral("primary"));
    button->setFixedWidth(30);
    const auto window = windowWith(button, 0);
    const auto cuts = TextFit::cutTexts(*window);
    ASSERT_EQ(cuts.size(), 1u);
    // The format is class#objectName, the quoted text, then the size-hint width needed and the
    // width given, one line per cut.
    EXPECT_EQ(TextFit::describe(cuts),
              QStringLiteral("QPushButton#primary \"Завершить\": needs %1 px, has 30\n").arg(button->sizeHint().width()));
}

} // namespace
