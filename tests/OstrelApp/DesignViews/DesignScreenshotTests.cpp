/*
 * Runs the built Ostrel executable with its --screenshot switch and checks the exit status, the
 * size it prints on standard output and the PNG it writes for each design target. The fixture's
 * shoot method points the program at a file in a per-test temporary directory. It deletes any
 * earlier file first, so a failed run cannot pass on a stale image. It returns a Shot holding the
 * exit code, the output and the loaded image. The tests cover each target at its own size in light
 * and dark, the two glass button variants, the reduce-transparency switch and rejected options.
 */
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>

#include <cmath>

namespace {

// Result of one run; status stays -1 and the image stays null when the process times out or does
// not exit normally, so an assertion on status 0 catches both.
struct Shot {
    int status = -1;
    QString out;
    QImage image;
};

class DesignScreenshots : public ::testing::Test {
protected:
    void SetUp() override { ostrel::test::desktopTestApp(); }

    // Runs the program synchronously, waiting at most the test patience, with any extra flags
    // appended after the target and output path.
    Shot shoot(const QString& target, const QStringList& flags = {})
    {
        const QString file = QString::fromStdString((dir / "shot.png").string());
        QFile::remove(file);
        QProcess program;
        program.start(QString::fromUtf8(OSTREL_BUILD_DIR) + QStringLiteral("/src/OstrelApp/Ostrel"),
                      QStringList{"--screenshot", target, "--out", file} + flags);
        Shot shot;
        if (!program.waitForFinished(ostrel::test::patienceMs()) || program.exitStatus() != QProcess::NormalExit)
            return shot;
        shot.status = program.exitCode();
        shot.out = QString::fromUtf8(program.readAllStandardOutput());
        shot.image.load(file);
        return shot;
    }

    ostrel::test::TempDir dir;
};

TEST_F(DesignScreenshots, EveryTargetAtItsOwnSize)
{
    const std::pair<QString, QSize> targets[] = {
        {"design:accent", {16, 16}}, {"design:rule", {40, 2}}, {"design:card", {200, 100}}, {"design:background", {300, 200}},
    };
    for (const auto& [target, size] : targets) {
        for (const QStringList& flags : {QStringList{}, QStringList{"--dark"}}) {
            const Shot shot = shoot(target, flags);
            ASSERT_EQ(shot.status, 0) << target.toStdString();
            // The program prints the width and height as "WxH" with a newline, for example
            // "40x2\n" for the rule.
            EXPECT_EQ(shot.out, QStringLiteral("%1x%2\n").arg(size.width()).arg(size.height()));
            EXPECT_EQ(shot.image.size(), size) << target.toStdString();
            // A ratio of 1.0 means one image pixel per logical pixel, so the sizes above compare
            // directly with the targets' logical sizes.
            EXPECT_DOUBLE_EQ(shot.image.devicePixelRatio(), 1.0);
        }
    }
    // The centre pixel of the accent swatch must be exactly the light or dark accent, the same
    // values DesignViewsTests expects from DesignColors::accent.
    EXPECT_EQ(shoot("design:accent").image.pixel(8, 8), QColor::fromRgbF(0.48f, 0.33f, 0.16f).rgb());
    EXPECT_EQ(shoot("design:accent", {"--dark"}).image.pixel(8, 8), QColor::fromRgbF(0.82f, 0.64f, 0.40f).rgb());
    EXPECT_EQ(shoot("design:card").image.pixelColor(0, 0).alpha(), 0) << "transparent around the card";
}

TEST_F(DesignScreenshots, GlassButtonsAtTheirSizeHint)
{
    const Shot prominent = shoot("design:glass-prominent");
    const Shot plain = shoot("design:glass-plain");
    ASSERT_EQ(prominent.status, 0);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(prominent.image.size(), plain.image.size());
    EXPECT_GT(prominent.image.width(), prominent.image.height());
    // Five pixels in from the left edge at mid-height lies inside the button's fill and clear of
    // its centred title.
    const QPoint probe(5, prominent.image.height() / 2);
    EXPECT_EQ(prominent.image.pixelColor(probe).alpha(), 255);
    EXPECT_LT(plain.image.pixelColor(probe).alpha(), 40);
}

TEST_F(DesignScreenshots, ReduceTransparencyClearsTheBackground)
{
    auto maxAlpha = [](const QImage& image) {
        int result = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                result = std::max(result, image.pixelColor(x, y).alpha());
        return result;
    };
    // 0.07 * 255 = 17.85 rounds to 18, and 0.05 * 255 = 12.75 rounds to 13: the pattern's peak
    // alpha in light and dark.
    EXPECT_EQ(maxAlpha(shoot("design:background").image), std::lround(0.07 * 255));
    EXPECT_EQ(maxAlpha(shoot("design:background", {"--dark"}).image), std::lround(0.05 * 255));
    for (const QStringList& flags : {QStringList{"--reduce-transparency"}, QStringList{"--reduce-transparency", "--dark"}}) {
        const Shot shot = shoot("design:background", flags);
        ASSERT_EQ(shot.status, 0);
        EXPECT_EQ(maxAlpha(shot.image), 0);
    }
}

TEST_F(DesignScreenshots, AWrongOptionIsAnError)
{
    // Exit code 2 marks a rejected command line, both for an option the target does not take and
    // for an unknown target.
    EXPECT_EQ(shoot("design:rule", {"--size", "22"}).status, 2);
    EXPECT_EQ(shoot("design:nothing").status, 2);
}

} // namespace
