// recording next, registry classify|canonical, assess.
#include "Command.hpp"

#include "OstrelCore/Audio/CallAppRegistry.hpp"
#include "OstrelCore/Audio/CallSignalAggregator.hpp"
#include "OstrelCore/Capture/RecordingMachine.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

int recordingCommand(Args& args)
{
    if (args.shift() != "next")
        throw UsageError{"unknown recording subcommand"};
    const auto stateWord = args.shift();
    const auto eventWord = args.shift();
    if (!stateWord || !eventWord)
        throw UsageError{"STATE and EVENT are required"};
    const auto state = recordingStateNamed(*stateWord);
    const auto event = recordingEventNamed(*eventWord);
    if (!state)
        throw UsageError{"unknown state " + *stateWord};
    if (!event)
        throw UsageError{"unknown event " + *eventWord};
    const auto next = RecordingMachine::next(*state, *event);
    if (!next) {
        std::cout << "refused\n";
        return 1;
    }
    std::cout << name(*next) << "\n";
    return 0;
}

int registryCommand(Args& args)
{
    const auto sub = args.shift();
    const auto id = args.shift();
    if (!id)
        throw UsageError{"ID is required"};
    if (sub == "canonical") {
        std::cout << CallAppRegistry::canonicalBundleID(*id) << "\n";
        return 0;
    }
    if (sub == "classify") {
        const auto c = CallAppRegistry::classify(*id);
        switch (c.kind) {
        case CallAppRegistry::Classification::Kind::knownCallApp: std::cout << "known " << c.name << "\n"; break;
        case CallAppRegistry::Classification::Kind::ignored: std::cout << "ignored\n"; break;
        case CallAppRegistry::Classification::Kind::unknown: std::cout << "unknown\n"; break;
        }
        return 0;
    }
    throw UsageError{"unknown registry subcommand"};
}

// Samples: [{"pid": 1, "bundleID": "us.zoom.xos", "runningInput": true, "runningOutput": false}, ...]
int assessCommand(Args& args)
{
    int32_t exclude = 0;
    if (const auto value = args.value("--exclude")) {
        try {
            exclude = static_cast<int32_t>(std::stol(*value));
        } catch (const std::exception&) {
            throw UsageError{"--exclude takes a process number"};
        }
    }
    const auto document = nlohmann::json::parse(readStdin());
    if (!document.is_array())
        throw std::runtime_error("samples must be a JSON array");
    std::vector<ProcessAudioSample> samples;
    for (const auto& entry : document) {
        ProcessAudioSample s;
        s.pid = entry.at("pid").get<int32_t>();
        s.bundleID = entry.value("bundleID", "");
        s.runningInput = entry.value("runningInput", false);
        s.runningOutput = entry.value("runningOutput", false);
        samples.push_back(std::move(s));
    }
    const auto a = CallSignalAggregator::assess(samples, exclude);
    const nlohmann::json out = {
        {"inputActive", a.inputActive},
        {"anyProcessHoldsInput", a.anyProcessHoldsInput},
        {"outputActive", a.outputActive},
        {"inputFamilies", a.inputFamilies},
        {"knownCallApps", a.knownCallApps},
        {"unknownInputHolders", a.unknownInputHolders},
    };
    std::cout << out.dump(2) << "\n";
    return 0;
}

const Registration recording("recording", "recording next STATE EVENT", recordingCommand);
const Registration registry("registry", "registry classify ID | registry canonical ID", registryCommand);
const Registration assess("assess", "assess [--exclude PID] < SAMPLES.json", assessCommand);

} // namespace
} // namespace ostrelctl
