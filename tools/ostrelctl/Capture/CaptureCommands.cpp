// capture snapshot | devices | mic | system: the sound server as call
// detection and capture see it.
#include "Command.hpp"

#include "OstrelCapture/Sources/AudioInputDevices.hpp"
#include "OstrelCapture/Sources/MicCapture.hpp"
#include "OstrelCapture/Sources/SystemTap.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Gives null when there is no default device in that direction. Otherwise it reports the device's
// name and whether the sound server reports it as running.
nlohmann::json deviceJSON(AudioSystem& audio, AudioDirection direction)
{
    const auto device = audio.defaultDevice(direction);
    if (device.empty())
        return nullptr;
    return {{"name", device.name}, {"running", audio.isRunning(device)}};
}

// Lists each process with its pid, app identifier and running input/output flags, and prints the
// whole result as JSON indented by 2.
int snapshotCommand(Args&)
{
    PulseAudioSystem audio;
    auto processes = nlohmann::json::array();
    for (const auto& process : audio.snapshot())
        processes.push_back({{"pid", process.pid},
                             {"identifier", process.appId},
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

// Accepts values in (0, 3600]: 0 and negatives are refused, and 3600 is allowed. The text is
// parsed with std::stod.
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
    // The lock guards the counters shared by the sample callback and the reporting loop below.
    // Each block's peak is computed before taking the lock, so the lock is held only briefly.
    std::mutex lock;
    size_t samples = 0;
    float peak = 0;
    source.setOnSamples([&](std::vector<float> block, CaptureSource::CaptureTime) {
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
    // Each pass sleeps at most one second, with a shorter last slice; seconds=2.5 sleeps roughly
    // 1, 1, then 0.5. The rate divides the samples since the last report by the measured time
    // since it. Because elapsed takes the measured time, oversleeping shortens the next slice. The
    // counters reset after each report.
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
    // The source is stopped before the totals are printed. The overall rate divides all samples by
    // the whole run time, which includes the stop.
    source.stop();
    const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::cout << "total samples=" << total << " samples/s=" << std::lround(double(total) / all) << " peak=" << totalPeak
              << "\n";
}

// When --device is absent, nullopt is passed to the source.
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
    // The rate and channel count are read from the tap after measuring ends.
    std::cout << "rate=" << tap.sampleRate() << " channels=" << tap.channelCount() << "\n";
    return 0;
}

// Each Registration object registers its command at static initialization.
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
