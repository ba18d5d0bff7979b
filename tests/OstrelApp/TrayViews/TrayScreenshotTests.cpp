/*
 * Runs the built Ostrel program as a child process in screenshot mode and checks the PNG files it
 * writes. The tests cover the tray dot's colour and alpha for each status at two icon sizes,
 * whether the menu and status window draw real content, and whether the status window wraps a long
 * crash message without growing wider. The fixture's shoot method builds the command line, waits
 * for the program to exit and returns its exit code together with the loaded image. SetUp calls
 * test::desktopTestApp() before every test, and each test gets its own TempDir for the output
 * file.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/DotAppearance.hpp"
#include "OstrelApp/Views/StatusWindow.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>

using namespace ostrel;

namespace {

// Result of one run. A status of -1 with a null image means the process timed out or crashed, so
// any later ASSERT_EQ(status, 0) fails.
struct Shot {
    int status = -1;
    QImage image;
};

class TrayScreenshots : public ::testing::Test {
protected:
    void SetUp() override { test::desktopTestApp(); }

    Shot shoot(const QStringList& arguments)
    {
        const QString file = QString::fromStdString((dir / "shot.png").string());
        // Deletes any earlier shot first, so a run that writes nothing leaves a null image instead
        // of an old one.
        QFile::remove(file);
        QProcess program;
        program.start(QString::fromUtf8(OSTREL_BUILD_DIR) + QStringLiteral("/src/OstrelApp/Ostrel"),
                      QStringList{"--screenshot"} + arguments + QStringList{"--out", file});
        Shot shot;
        // A timeout or an abnormal exit returns the default Shot without reading the exit code or
        // the file.
        if (!program.waitForFinished(ostrel::test::patienceMs()) || program.exitStatus() != QProcess::NormalExit)
            return shot;
        shot.status = program.exitCode();
        shot.image.load(file);
        return shot;
    }

    test::TempDir dir;
};

// Converts the palette's floating-point channels into a QColor so they can be compared with pixels
// read from the image.
QColor colourOf(const RGBColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)); }

// Equal up to the rounding of premultiplied alpha, coarser the fainter.
bool near(const QColor& a, const QColor& b)
{
    // Fainter pixels get a looser tolerance. At alpha 255, 400/255 is 1, so the tolerance is the
    // floor of 3. At alpha 38 it is 400/38 = 10. At alpha 0 the inner max avoids division by zero
    // and the tolerance becomes 400, which matches any colour.
    const int tolerance = std::max(3, 400 / std::max(1, a.alpha()));
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Each case names the status arguments, the expected dot colour and the expected alpha. Every case
// is rendered at 22 and at 44 pixels.
TEST_F(TrayScreenshots, TheDotPixelForEachStatus)
{
    const auto& palette = Palette::shared();
    struct Case {
        QStringList arguments;
        // For the idle case the expected alpha of -1 is never read, because the loop takes the
        // no-colour branch first.
        std::optional<QColor> colour; // nothing: none of the palette's
        int alpha;
    };
    const Case cases[] = {
        {{"--status", "recording:0:call"}, QColor("#ff9f0a"), 255},
        {{"--status", "windDown"}, colourOf(palette.orange), 140},
        {{"--status", "queued:1"}, colourOf(palette.emerald), 255},
        {{"--status", "transcribing:0/1:0:x", "--at", "0.75"}, colourOf(palette.emerald), 38},
        {{"--status", "preRoll", "--at", "1"}, colourOf(palette.cobalt), 128},
        {{"--status", "preRoll", "--at", "1", "--reduce-motion"}, colourOf(palette.cobalt), 255},
        {{"--status", "idle"}, std::nullopt, -1},
    };
    for (const auto& c : cases) {
        for (const int size : {22, 44}) {
            const Shot shot = shoot(QStringList{"tray-icon", "--size", QString::number(size)} + c.arguments);
            // Label attached to each failure, built from the arguments and the size, e.g.
            // "--status idle @22".
            const std::string at = c.arguments.join(' ').toStdString() + " @" + std::to_string(size);
            ASSERT_EQ(shot.status, 0) << at;
            // Reads the same relative spot at both sizes, since (36, 10) is (18, 5) doubled.
            const QColor pixel = size == 22 ? shot.image.pixelColor(18, 5) : shot.image.pixelColor(36, 10);
            // With no expected colour, the pixel may be anything except a visible match for one of
            // the four palette colours.
            if (!c.colour) {
                for (const auto& colour : {palette.cobalt, palette.orange, palette.emerald, palette.red})
                    EXPECT_FALSE(pixel.alpha() > 0 && near(pixel, colourOf(colour))) << at;
                continue;
            }
            EXPECT_TRUE(near(pixel, *c.colour)) << at << " " << pixel.name().toStdString();
            // Opaque cases allow 15 units of alpha difference; translucent ones allow only 6.
            EXPECT_NEAR(pixel.alpha(), c.alpha, c.alpha == 255 ? 15 : 6) << at;
        }
    }
}

TEST_F(TrayScreenshots, MenuAndStatusWindowAreNotBlank)
{
    for (const QString& target : {QStringLiteral("menu"), QStringLiteral("status-window")}) {
        // Both targets are rendered with the same status and "--update 2.0" arguments.
        const Shot shot = shoot({target, "--status", "recording:65:call", "--update", "2.0"});
        ASSERT_EQ(shot.status, 0) << target.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        // Counts the distinct pixel values across the whole image. More than 10 is taken as a sign
        // that something beyond a flat background was drawn.
        QSet<QRgb> colours;
        for (int y = 0; y < shot.image.height(); ++y)
            for (int x = 0; x < shot.image.width(); ++x)
                colours.insert(shot.image.pixel(x, y));
        EXPECT_GT(colours.size(), 10) << target.toStdString() << " has content";
    }
    // Exit code 2 is expected for an unknown option and for a status string that does not parse.
    EXPECT_EQ(shoot({"menu", "--no-such"}).status, 2);
    EXPECT_EQ(shoot({"status-window", "--status", "nonsense"}).status, 2);
}

// The crash message, the longest status text, for a recording and for an
// imported file in both languages: the status window keeps its normal width
// and shows the whole text over several lines, none cut (--check-text).
TEST_F(TrayScreenshots, TheStatusWindowWrapsTheCrashMessageInEitherLanguage)
{
    // The idle status window is the baseline height that the wrapped message must exceed.
    const Shot idle = shoot({"status-window", "--check-text"});
    ASSERT_EQ(idle.status, 0);
    for (const char* locale : {"en", "ru"}) {
        const AppStrings strings = AppStrings::loadBundled(locale);
        for (const char* key : {"error.service.crashed.recorded", "error.service.crashed.dropped"}) {
            SCOPED_TRACE(std::string(locale) + " " + key);
            const std::string message = strings.text(key);
            // text() is expected to return something other than the key itself, which shows the
            // bundled strings contain this entry.
            ASSERT_NE(message, key);
            const Shot shot = shoot({"status-window", "--status", QString::fromStdString("error:" + message), "--locale",
                                     locale, "--check-text"});
            EXPECT_EQ(shot.status, 0) << "a text shown cut";
            ASSERT_FALSE(shot.image.isNull());
            // Being no wider than StatusWindow::normalWidth, while also being taller than idle,
            // shows the text wrapped rather than widened the window.
            EXPECT_LE(shot.image.width(), StatusWindow::normalWidth);
            EXPECT_GT(shot.image.height(), idle.image.height()) << "the text wraps onto more lines";
        }
    }
}

} // namespace
