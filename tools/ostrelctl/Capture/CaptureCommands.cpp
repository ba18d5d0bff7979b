// capture snapshot | devices: the sound server as call detection sees it.
#include "Command.hpp"

#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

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
    for (const auto& device : audio.inputDevices())
        std::cout << device.uid << "\t" << device.name << "\n";
    return 0;
}

const Registration snapshot("capture snapshot",
                            "capture snapshot   (processes running audio and the default devices, as JSON)",
                            snapshotCommand);
const Registration devices("capture devices", "capture devices    (input devices: uid TAB name)", devicesCommand);

} // namespace
} // namespace ostrelctl
