// capture record: one recording through the real call monitor, capture
// coordinator and capture session on the sound server, into a library
// folder. Log lines go to stderr; the session folder is printed on stdout.
#include "Command.hpp"

#include "OstrelCapture/CaptureCoordinator.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include <cmath>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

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
    const bool automatic = args.flag("--auto");
    const bool manual = args.flag("--manual");
    if (automatic == manual)
        throw UsageError{"give one of --auto and --manual"};
    const double confirmAfter = secondsOption(args, "--confirm-after", 0, 0, 3600);
    const double seconds = secondsOption(args, "--seconds", 0, 0, 86400);
    if (manual && seconds <= 0)
        throw UsageError{"--manual needs --seconds N"};
    const auto libraryOption = args.value("--library");
    const fs::path library = libraryOption ? fs::absolute(*libraryOption) : Paths::defaultLibraryRoot();

    auto defaults = JsonFileUserDefaults::standard();
    const OstrelSettings settings = UserDefaultsSettingsStore(defaults).load();
    const DetectionTuning tuning = DetectionTuning::fromUserDefaults(*defaults);
    PulseAudioSystem audio;

    std::mutex outputLock;
    const auto print = [&](std::ostream& out, std::string_view line) {
        std::lock_guard guard(outputLock);
        out << line << std::endl;
    };
    const int token = OstrelLog::shared().addObserver([&](std::string_view line) { print(std::cerr, line); });

    SerialQueue loop("ostrelctl.capture");
    std::unique_ptr<CaptureCoordinator> coordinator;
    std::promise<std::optional<fs::path>> finished;
    bool started = true;
    loop.sync([&] {
        coordinator = std::make_unique<CaptureCoordinator>(
            CaptureCoordinator::Config{.settings = settings, .cachesDir = Paths::cacheDir(), .libraryDir = library,
                                       .tuning = tuning},
            CaptureCoordinator::liveEnvironment(loop, audio, *defaults, tuning));
        auto& c = *coordinator;
        c.onStateChanged = [&](RecordingState state) { print(std::cerr, "state " + std::string(name(state))); };
        c.onCallDetected = [&] {
            print(std::cerr, "call detected - confirming in " + std::to_string(std::lround(confirmAfter)) + "s");
            loop.postAfter(delayFromSeconds(confirmAfter), [&] {
                if (coordinator)
                    coordinator->confirmRecording();
            });
        };
        c.onCallEnded = [&] { print(std::cerr, "call ended - winding down"); };
        c.onError = [&](const std::string& text) { print(std::cerr, "error: " + text); };
        c.onFinalized = [&](std::optional<fs::path> folder) { finished.set_value(std::move(folder)); };
        if (automatic) {
            c.startMonitoring();
        } else {
            c.startManual();
            started = c.machine().state() != RecordingState::idle;
        }
    });

    std::optional<fs::path> folder;
    if (started) {
        if (manual) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            loop.sync([&] { coordinator->stopRecording(); });
        }
        folder = finished.get_future().get();
    }
    loop.sync([&] {
        coordinator->stopMonitoring();
        coordinator.reset();
    });
    OstrelLog::shared().removeObserver(token);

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
