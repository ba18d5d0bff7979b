/*
 * Runs the player probe mode: parses the file, seek and duration options, checks the file and the
 * audio output, then drives a TranscriptPlayer on the Qt media back-end while printing each
 * duration and position change to standard output. spinUntil pumps the Qt event loop between steps
 * so the back-end's signals arrive without a running exec loop.
 */
#include "PlayerProbe.hpp"
#include "ProgramOptions.hpp"

#include "OstrelApp/Desktop/QtMainExecutor.hpp"
#include "OstrelApp/Desktop/QtMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

namespace ostrel {
namespace {

// Rejects a missing or empty text, trailing characters, infinity, NaN and negatives: "1.5" gives
// 1.5, while "1.5s" and "-1" give nothing.
std::optional<double> seconds(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0' || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}


// Every format gets the same three arguments and uses only those it names; the flush lets a shell
// reading through a pipe see each line as it is printed.
void line(const char* format, double a, double b = 0, int c = 0)
{
    std::printf(format, a, b, c);
    std::fflush(stdout);
}

} // namespace

bool spinUntil(const std::function<bool()>& done, double limitSeconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > static_cast<qint64>(limitSeconds * 1000))
            return false;
        // Each pass handles events for up to 10 ms and sleeps 2 ms, so the limit is overshot by at
        // most about one pass; 2.0 seconds means 2000 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

bool wantsPlayerProbe(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--probe-player" || arg.rfind("--probe-player=", 0) == 0)
            return true;
    }
    return false;
}

int runPlayerProbe(std::vector<std::string> args)
{
    const auto file = takeOption(args, "--probe-player");
    const auto seekText = takeOption(args, "--seek");
    const auto secondsText = takeOption(args, "--seconds");
    const auto seekTo = seconds(seekText);
    // Without --seconds the probe plays for 5 seconds.
    const auto playFor = secondsText ? seconds(secondsText) : std::optional<double>(5.0);
    // A --seek that does not parse, or any argument no option took, is a usage error rather than
    // being ignored.
    if (!file || (seekText && !seekTo) || !playFor || !args.empty()) {
        std::cerr << "usage: Ostrel --probe-player FILE [--seek S] [--seconds N]\n";
        return 2;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(*file, error)) {
        std::cerr << "Ostrel: no such file: " << *file << "\n";
        return 2;
    }
    if (!QtMediaBackend::hasAudioOutput()) {
        std::cerr << "no audio output\n";
        return 77;
    }

    QtMainExecutor main;
    TranscriptPlayer player(std::make_shared<QtMediaBackend>(), *file, main);
    auto durationPrinter = player.duration().observe([](double d) { line("duration %.3f\n", d); });
    auto positionPrinter = player.currentTime().observe([](double t) { line("position %.3f\n", t); });

    // Waits up to 2 seconds for a known duration, but goes on either way.
    spinUntil([&] { return player.duration().get() > 0; }, 2.0);
    if (seekTo)
        player.seek(*seekTo);
    player.play();
    // True when playback stops by itself within the limit; otherwise the playPause below stops it.
    const bool ended = spinUntil([&] { return !player.isPlaying().get(); }, *playFor);
    if (ended)
        std::printf("ended\n");
    else
        player.playPause();
    // Stops the position lines here, so the final and restart lines are not mixed with them.
    positionPrinter.reset();
    line("final t=%.3f d=%.3f playing=%d\n", player.currentTime().get(), player.duration().get(),
         player.isPlaying().get() ? 1 : 0);
    // After a natural end, playing again shows where playback restarts.
    if (ended) {
        player.play();
        line("restart %.3f\n", player.currentTime().get());
    }
    player.teardown();
    return 0;
}

} // namespace ostrel
