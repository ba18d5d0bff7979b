// capture record: one recording through the real call monitor, capture
// coordinator and capture session on the sound server, into a library
// folder. Log lines go to stderr; the session folder is printed on stdout.
#include "Command.hpp"

#include "OstrelCapture/CaptureCoordinator.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

// The signal handler only stores true. The wait loop in recordCommand reads and clears the flag
// with exchange, so each interrupt is handled once.
std::atomic<bool> interrupted{false};
void onInterrupt(int) { interrupted = true; }

// An absent option gives the fallback. strtod must consume the whole text, and the result must be
// finite and within [low, high]: "90" passes, "90s" and "" are refused. The bounds in the message
// are truncated to int.
double secondsOption(Args& args, const std::string& name, double fallback, double low, double high)
{
    const auto text = args.value(name);
    if (!text)
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0' || !std::isfinite(value) || value < low || value > high)
        throw UsageError{name + " takes a number of seconds from " + std::to_string(int(low)) + " to "
                         + std::to_string(int(high))};
    return value;
}

int recordCommand(Args& args)
{
    // Exactly one mode is required; giving both flags or neither is refused.
    const bool automatic = args.flag("--auto");
    const bool manual = args.flag("--manual");
    if (automatic == manual)
        throw UsageError{"give one of --auto and --manual"};
    // With the default of 0, the confirmation is posted with no delay once a call is detected.
    const double confirmAfter = secondsOption(args, "--confirm-after", 0, 0, 3600);
    const double seconds = secondsOption(args, "--seconds", 0, 0, 86400);
    // Manual mode needs a positive duration. In auto mode, seconds has no effect, because stopped
    // starts as true.
    if (manual && seconds <= 0)
        throw UsageError{"--manual needs --seconds N"};
    const auto libraryOption = args.value("--library");
    const fs::path library = libraryOption ? openedPath(*libraryOption) : Paths::defaultLibraryRoot();

    auto defaults = JsonFileUserDefaults::standard();
    const OstrelSettings settings = UserDefaultsSettingsStore(defaults).load();
    const DetectionTuning tuning = DetectionTuning::fromUserDefaults(*defaults);
    PulseAudioSystem audio;

    // Log-observer lines and coordinator callbacks may print from different threads. This lock
    // keeps their lines whole.
    std::mutex outputLock;
    const auto print = [&](std::ostream& out, std::string_view line) {
        std::lock_guard guard(outputLock);
        out << line << std::endl;
    };
    // The token is kept so the observer can be removed once the recording is over.
    const int token = OstrelLog::shared().addObserver([&](std::string_view line) { print(std::cerr, line); });

    SerialQueue loop("ostrelctl.capture");
    std::unique_ptr<CaptureCoordinator> coordinator;
    std::promise<std::optional<fs::path>> finished;
    // answered is touched only on the loop queue. std::exchange lets only the first answer reach
    // the promise, because a second set_value on a std::promise throws.
    bool answered = false; // loop only
    const auto answer = [&](std::optional<fs::path> folder) {
        if (!std::exchange(answered, true))
            finished.set_value(std::move(folder));
    };
    // The coordinator is built on the loop queue, and every later call to it goes through
    // loop.sync or a task posted to loop.
    loop.sync([&] {
        coordinator = std::make_unique<CaptureCoordinator>(
            CaptureCoordinator::Config{.settings = settings, .cachesDir = Paths::cacheDir(), .libraryDir = library,
                                       .tuning = tuning},
            CaptureCoordinator::liveEnvironment(loop, audio, *defaults, tuning),
            CaptureCoordinator::Callbacks{
                .onCallDetected =
                    [&] {
                        print(std::cerr, "call detected - confirming in " + std::to_string(std::lround(confirmAfter)) +
                                             "s");
                        // The delayed task checks that the coordinator still exists, since it may
                        // already have been reset when the delay ends.
                        loop.postAfter(delayFromSeconds(confirmAfter), [&] {
                            if (coordinator)
                                coordinator->confirmRecording();
                        });
                    },
                .onCallEnded = [&] { print(std::cerr, "call ended - winding down"); },
                .onStateChanged = [&](RecordingState state) { print(std::cerr, "state " + std::string(name(state))); },
                .onFinalized =
                    [&](std::optional<fs::path> folder, SavedRecording saved) {
                        // Anything other than a whole save is reported, but the folder is still
                        // answered, so an incomplete recording still ends the command with its
                        // path.
                        if (saved != SavedRecording::whole)
                            print(std::cerr, "saved incomplete: a track lost audio");
                        answer(std::move(folder));
                    },
                .onError = [&](const std::string& text) { print(std::cerr, "error: " + text); },
            });
        auto& c = *coordinator;
        if (automatic) {
            c.startMonitoring();
        } else {
            c.startManual();
            // A manual start that leaves the machine idle answers nothing right away. Without
            // this, the wait loop below would never end.
            if (c.machine().state() == RecordingState::idle)
                answer(std::nullopt); // could not start; the error was printed
        }
    });

    // Ctrl-C ends the recording as quitting the application would, so what
    // was recorded is still saved; a finishing under way is waited for.
    interrupted = false;
    // The previous handlers are saved and restored once the result has arrived.
    const auto previousInt = std::signal(SIGINT, onInterrupt);
    const auto previousTerm = std::signal(SIGTERM, onInterrupt);
    auto result = finished.get_future();
    // Only manual mode uses this deadline. In auto mode, the wait ends when the detected call's
    // recording is finalized, or on an interrupt.
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool stopped = automatic;
    // Polls every 100 ms, checking the interrupt flag and the deadline between waits.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // finalizeForQuit is skipped while the machine is already finishing, so a repeated Ctrl-C
        // just keeps waiting. answer is passed so the quit path can report the folder.
        if (interrupted.exchange(false)) {
            loop.sync([&] {
                if (coordinator->machine().state() != RecordingState::finishing)
                    coordinator->finalizeForQuit(answer);
            });
        } else if (!stopped && std::chrono::steady_clock::now() >= stopAt) {
            // The stop is requested once. The loop then keeps waiting for onFinalized to answer.
            stopped = true;
            loop.sync([&] { coordinator->stopRecording(); });
        }
    }
    const std::optional<fs::path> folder = result.get();
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    // The coordinator is torn down on its own queue before the log observer is removed.
    loop.sync([&] {
        coordinator->stopMonitoring();
        coordinator.reset();
    });
    OstrelLog::shared().removeObserver(token);

    // No folder means exit 1. On success, only the folder path goes to stdout, and all other
    // output goes to stderr.
    if (!folder) {
        print(std::cerr, "no session folder");
        return 1;
    }
    print(std::cout, folder->string());
    return 0;
}

const Registration record("capture record",
                          "capture record --auto [--confirm-after S] [--library DIR]   (record the next detected call)\n"
                          "capture record --manual --seconds N [--library DIR]   (record by hand for N seconds)",
                          recordCommand);

} // namespace
} // namespace ostrelctl
