// diag: the audio diagnostics window's logic against the real sound server,
// one JSON line per refresh, and its system-audio test.
#include "Command.hpp"

#include "OstrelApp/Diagnostics/AudioDiagnosticsModel.hpp"
#include "OstrelApp/Diagnostics/ProcessNames.hpp"
#include "OstrelApp/Diagnostics/SystemAudioProbe.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <iostream>
#include <unistd.h>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Self-app and pid-labelled holders print a fixed key instead of text, so the line does not depend
// on a strings table. Every other holder prints its own name text.
std::string nameText(const DiagnosticsHolder& holder)
{
    switch (holder.name.kind) {
    case HolderName::Kind::selfApp:
        return "diag.holders.selfApp";
    case HolderName::Kind::pidLabel:
        return "diag.pidLabel";
    default:
        return holder.name.text;
    }
}

// ordered_json keeps keys in insertion order, so each line's keys appear exactly as listed here.
nlohmann::ordered_json lineOf(const AudioDiagnosticsState& state)
{
    auto holders = nlohmann::ordered_json::array();
    for (const auto& holder : state.holders) {
        auto tags = nlohmann::ordered_json::array();
        for (const auto tag : holder.tags())
            tags.push_back(std::string(tag));
        holders.push_back({{"pid", holder.process.pid},
                           {"bundleID", holder.process.appId},
                           {"name", nameText(holder)},
                           {"input", holder.process.runningInput},
                           {"output", holder.process.runningOutput},
                           {"tags", tags}});
    }
    auto models = nlohmann::ordered_json::array();
    for (const auto& row : state.modelRows)
        models.push_back({{"name", row.name},
                          {"status", row.status},
                          {"bytes", row.bytes ? nlohmann::ordered_json(*row.bytes) : nlohmann::ordered_json(nullptr)}});
    nlohmann::ordered_json edge = nullptr;
    // lastEdge stays null until the state records an edge.
    if (state.lastEdge)
        edge = {{"key", state.lastEdge->key}, {"elapsed", state.lastEdge->elapsed}};
    return {{"elapsed", state.elapsed},
            {"holders", holders},
            {"verdict", std::string(state.verdictKey())},
            {"detector", std::string(state.detectorKey())},
            {"lastEdge", edge},
            {"micStatus", std::string(MicStatus::textKey(state.micStatus))},
            {"models", models},
            {"detection", {{"summary", state.stats.summary()}, {"report", state.stats.report()}}}};
}

int diagCommand(Args& args)
{
    // Read only so the option is accepted; its value changes nothing.
    args.flag("--json"); // the only output form
    const bool once = args.flag("--once");
    const bool testAudio = args.flag("--test-system-audio");
    const auto samples = args.integer("--samples");
    const auto selfPID = args.integer("--self-pid");
    if (!args.positional().empty())
        throw UsageError{"diag takes no argument " + args.positional().front()};
    if (samples && *samples < 1)
        throw UsageError{"--samples takes a count of at least 1"};
    // The range check comes before the narrowing to int32_t further down, so the cast cannot
    // change the value.
    if (selfPID && (*selfPID <= 0 || *selfPID > INT32_MAX))
        throw UsageError{"--self-pid takes a process number"};
    // --once wins over --samples; with neither option, ten refreshes are printed.
    const int64_t wanted = once ? 1 : samples.value_or(10);

    PulseAudioSystem audio;
    const auto defaults = JsonFileUserDefaults::standard();
    SerialQueue main("ctl.diag.main");
    SerialQueue snapshotWorker("ctl.diag.snapshot");
    SerialQueue testWorker("ctl.diag.systemtest");
    AudioDiagnosticsSeams seams;
    seams.snapshot = [&audio] { return audio.snapshot(); };
    seams.processName = [](int32_t pid) { return ProcessNames::comm(pid); };
    seams.micStatus = [&audio] { return audio.connected() ? MicStatus::authorized : MicStatus::notDetermined; };
    seams.testSystemAudio = [] { return SystemAudioProbe::run(); };
    seams.defaults = defaults.get();
    seams.modelsRoot = ModelCatalog::modelsRoot();
    // Without --self-pid, this process counts as the application itself.
    seams.selfPID = selfPID ? int32_t(*selfPID) : int32_t(::getpid());

    // Set exactly once, by an observer; the calling thread blocks on it below until the run ends.
    std::promise<int> finished;
    std::unique_ptr<AudioDiagnosticsModel> model;
    Subscription printing;
    main.sync([&] {
        model = std::make_unique<AudioDiagnosticsModel>(main, snapshotWorker, testWorker, std::move(seams));
        if (testAudio) {
            printing = model->state.observe([&](const AudioDiagnosticsState& state) {
                // Skips states while the test is still running or before it has a result.
                if (state.systemAudioTesting || !state.systemAudioResult)
                    return;
                const auto& result = *state.systemAudioResult;
                if (result.ok)
                    std::cout << "diag.systemAudio.ok" << std::endl;
                else
                    std::cout << "diag.systemAudio.failed " << result.failure << std::endl;
                // Dropping the subscription first stops further callbacks, so set_value is not
                // reached a second time (a second call would throw).
                printing.reset();
                finished.set_value(result.ok ? 0 : 1);
            });
            model->testSystemAudio();
            return;
        }
        // Held in a shared_ptr because the observer lambda captures it by value and may be copied;
        // every copy then sees one count.
        auto printed = std::make_shared<int64_t>(0);
        printing = model->state.observe([&, printed](const AudioDiagnosticsState& state) {
            // elapsed only grows with refreshes, so a state whose elapsed is no larger than the
            // last one printed is skipped. A series of states with elapsed 1, 1, 2 prints two
            // lines.
            if (state.elapsed <= *printed)
                return; // model rows and other changes between refreshes
            *printed = state.elapsed;
            std::cout << lineOf(state).dump() << std::endl;
            // The run stops at the refresh whose elapsed equals the wanted count; by default that
            // is elapsed 10.
            if (*printed == wanted) {
                model->disappear();
                printing.reset();
                finished.set_value(0);
            }
        });
        // Model rows first, so the first line carries them.
        model->refreshModels();
        // appear() starts the periodic refreshes that the observer above prints.
        model->appear();
    });
    const int status = finished.get_future().get();
    // The subscription and the model are destroyed on the main queue, the same queue that created
    // and observed them.
    main.sync([&] {
        printing.reset();
        model.reset();
    });
    return status;
}

const Registration diag(
    "diag",
    "diag [--samples N | --once] [--self-pid PID] --json   (the diagnostics window's refreshes, one JSON line a second)\n"
    "diag --test-system-audio   (the window's system-audio test: diag.systemAudio.ok, or diag.systemAudio.failed TEXT and exit 1)",
    diagCommand);

} // namespace
} // namespace ostrelctl
