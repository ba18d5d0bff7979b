// capture snapshot | devices | mic | system | record: the sound server as
// call detection and capture see it, and a whole recording.
#include "Command.hpp"

#include "OstrelCapture/CaptureCoordinator.hpp"
#include "OstrelCapture/Session/ActiveSession.hpp"
#include "OstrelCore/Concurrency/MonotonicClock.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include "OstrelCapture/Sources/AudioInputDevices.hpp"
#include "OstrelCapture/Sources/MicCapture.hpp"
#include "OstrelCapture/Sources/SystemTap.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <cmath>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

nlohmann::json deviceJSON(AudioSystem& audio, AudioDirection direction)
{
    const auto device = audio.defaultDevice(direction);
    if (device.empty())
        return nullptr;
    return {{"name", device.name}, {"running", audio.isRunning(device)}};
}

int snapshotCommand(Args&)
{
    PulseAudioSystem audio;
    auto processes = nlohmann::json::array();
    for (const auto& process : audio.snapshot())
        processes.push_back({{"pid", process.pid},
                             {"identifier", process.bundleID},
                             {"input", process.runningInput},
                             {"output", process.runningOutput}});
    const nlohmann::json out = {{"processes", processes},
                                {"defaultInput", deviceJSON(audio, AudioDirection::input)},
                                {"defaultOutput", deviceJSON(audio, AudioDirection::output)}};
    std::cout << out.dump(2) << "\n";
    return 0;
}

int devicesCommand(Args&)
{
    PulseAudioSystem audio;
    for (const auto& device : AudioInputDevices::list(audio))
        std::cout << device.uid << "\t" << device.name << "\n";
    return 0;
}

double secondsOption(Args& args)
{
    const auto text = args.value("--seconds");
    if (!text)
        throw UsageError{"--seconds is required"};
    const double seconds = std::stod(*text);
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 3600)
        throw UsageError{"--seconds must be between 0 and 3600"};
    return seconds;
}

// Runs a source for the given time and prints what arrived, second by second.
void measure(CaptureSource& source, const std::optional<std::string>& device, double seconds)
{
    std::mutex lock;
    size_t samples = 0;
    float peak = 0;
    source.setOnSamples([&](std::vector<float> block) {
        float p = 0;
        for (const float x : block)
            p = std::max(p, std::fabs(x));
        std::lock_guard guard(lock);
        samples += block.size();
        peak = std::max(peak, p);
    });
    source.start(device);
    const auto begin = std::chrono::steady_clock::now();
    size_t total = 0;
    float totalPeak = 0;
    for (double elapsed = 0; elapsed < seconds;) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(1.0, seconds - elapsed)));
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::lock_guard guard(lock);
        std::cout << "t=" << std::lround(now) << "s samples/s=" << std::lround(double(samples) / (now - elapsed))
                  << " peak=" << peak << "\n";
        total += samples;
        totalPeak = std::max(totalPeak, peak);
        samples = 0;
        peak = 0;
        elapsed = now;
    }
    source.stop();
    const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::cout << "total samples=" << total << " samples/s=" << std::lround(double(total) / all) << " peak=" << totalPeak
              << "\n";
}

int micCommand(Args& args)
{
    const double seconds = secondsOption(args);
    const auto device = args.value("--device");
    MicCapture mic;
    measure(mic, device, seconds);
    return 0;
}

int systemCommand(Args& args)
{
    const double seconds = secondsOption(args);
    SystemTap tap;
    measure(tap, std::nullopt, seconds);
    std::cout << "rate=" << tap.sampleRate() << " channels=" << tap.channelCount() << "\n";
    return 0;
}

// The real monitor, coordinator and capture until one recording is
// finalised. Settings and "detect." tuning come from the user defaults.
int recordCommand(Args& args)
{
    const bool automatic = args.flag("--auto");
    const bool manual = args.flag("--manual");
    const auto library = args.value("--library");
    if (automatic == manual || !library)
        throw UsageError{"give --auto or --manual, and --library DIR"};
    const double confirmAfter = std::stod(args.value("--confirm-after").value_or("0"));
    const double seconds = manual ? secondsOption(args) : 0;
    const double limit = std::stod(args.value("--timeout").value_or("600"));

    PulseAudioSystem audio;
    auto defaults = JsonFileUserDefaults::standard();
    std::filesystem::create_directories(*library);

    CaptureCoordinator::Config config;
    config.settings = UserDefaultsSettingsStore(defaults).load();
    config.cachesDir = Paths::cacheDir();
    config.libraryDir = *library;
    config.tuning = DetectionTuning::fromUserDefaults(*defaults);

    SerialQueue main("ostrelctl.capture");
    std::unique_ptr<CaptureCoordinator> coordinator;
    std::promise<std::optional<std::filesystem::path>> finished;
    const auto say = [](const std::string& line) { std::cerr << line << std::endl; };

    main.sync([&] {
        CaptureCoordinator::Environment env{
            main, MonotonicClock::system(),
            CallMonitoring::live(std::make_unique<CallActivityMonitor>(
                config.tuning, CallActivityMonitor::Environment{audio, *defaults})),
            ActiveSession::liveFactory()};
        env.micDeviceID = [&audio](const std::string& uid) { return AudioInputDevices::deviceID(audio, uid); };
        coordinator = std::make_unique<CaptureCoordinator>(config, std::move(env));
        auto* c = coordinator.get();
        c->onStateChanged = [&](RecordingState state) { say("state " + std::string(name(state))); };
        c->onCallDetected = [&, c] {
            say("call detected");
            main.postAfter(delayFromSeconds(confirmAfter), [c] { c->confirmRecording(); });
        };
        c->onCallEnded = [&] { say("call ended"); };
        c->onError = [&](const std::string& text) { say("error " + text); };
        c->onFinalized = [&](std::optional<std::filesystem::path> folder) { finished.set_value(folder); };
        if (manual) {
            c->startManual();
            main.postAfter(delayFromSeconds(seconds), [c] { c->stopRecording(); });
        }
        c->startMonitoring();
    });

    auto result = finished.get_future();
    std::optional<std::filesystem::path> folder;
    if (result.wait_for(std::chrono::duration<double>(limit)) == std::future_status::ready) {
        folder = result.get();
    } else {
        // Out of time: finish what is recording, as quitting would.
        std::promise<std::optional<std::filesystem::path>> quit;
        auto quitResult = quit.get_future();
        main.post([&] { coordinator->finalizeForQuit([&](std::optional<std::filesystem::path> f) { quit.set_value(f); }); });
        folder = quitResult.get();
    }
    main.sync([&] { coordinator.reset(); });
    if (folder)
        std::cout << folder->string() << "\n";
    return folder ? 0 : 1;
}

const Registration record("capture record",
                          "capture record --auto [--confirm-after S] --library DIR [--timeout S]\n"
                          "capture record --manual --seconds N --library DIR   (prints the session folder)",
                          recordCommand);
const Registration snapshot("capture snapshot",
                            "capture snapshot   (processes running audio and the default devices, as JSON)",
                            snapshotCommand);
const Registration mic("capture mic", "capture mic --seconds N [--device UID]   (samples per second, peak level)",
                       micCommand);
const Registration system("capture system", "capture system --seconds N   (samples per second, peak, rate, channels)",
                          systemCommand);
const Registration devices("capture devices", "capture devices    (input devices: uid TAB name)", devicesCommand);

} // namespace
} // namespace ostrelctl
