// recording next, registry classify|canonical, assess, detect-call, detect-mic,
// stats report, capture monitor.
#include "Command.hpp"

#include "OstrelCore/Audio/CallAppRegistry.hpp"
#include "OstrelCore/Audio/CallSignalAggregator.hpp"
#include "OstrelCapture/CallActivityMonitor.hpp"
#include "OstrelCapture/CallDetector.hpp"
#include "OstrelCapture/DetectionTuning.hpp"
#include "OstrelCapture/SessionRecovery.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelCore/Capture/DetectionStats.hpp"
#include "OstrelCore/Capture/ExternalMicActivityDetector.hpp"
#include "OstrelCore/Capture/RecordingMachine.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>
#include <sstream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Takes the words "next STATE EVENT". It prints the state the recording machine moves to, or
// prints "refused" and exits 1 when the machine gives no next state. Bad or missing words throw
// usage errors instead, so the exit status tells a refusal apart from a mistyped command.
int recordingCommand(Args& args)
{
    // A missing subcommand word also compares unequal to "next", so it gets the same usage error
    // as an unknown word.
    if (args.shift() != "next")
        throw UsageError{"unknown recording subcommand"};
    const auto stateWord = args.shift();
    const auto eventWord = args.shift();
    // Both words must be present before either is looked up, so a missing EVENT is reported even
    // when STATE is also unknown.
    if (!stateWord || !eventWord)
        throw UsageError{"STATE and EVENT are required"};
    const auto state = recordingStateNamed(*stateWord);
    const auto event = recordingEventNamed(*eventWord);
    if (!state)
        throw UsageError{"unknown state " + *stateWord};
    if (!event)
        throw UsageError{"unknown event " + *eventWord};
    // An empty result means the machine refuses this event in this state; that is a normal answer,
    // not a usage error.
    const auto next = RecordingMachine::next(*state, *event);
    if (!next) {
        std::cout << "refused\n";
        return 1;
    }
    std::cout << name(*next) << "\n";
    return 0;
}

// ID is read and required before the subcommand is checked. So "registry bogus" with no ID reports
// the missing ID rather than the unknown subcommand.
int registryCommand(Args& args)
{
    const auto sub = args.shift();
    const auto id = args.shift();
    if (!id)
        throw UsageError{"ID is required"};
    // With no subcommand word, neither comparison matches and control falls through to the
    // unknown-subcommand error.
    if (sub == "canonical") {
        std::cout << CallAppRegistry::canonicalAppId(*id) << "\n";
        return 0;
    }
    if (sub == "classify") {
        const auto c = CallAppRegistry::classify(*id);
        // Only a known call app carries a name worth printing; the other two kinds print just
        // their word.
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
    // Zero when --exclude is absent; the aggregator receives the value as is.
    int32_t exclude = 0;
    if (const auto value = args.value("--exclude")) {
        try {
            // std::stol throws when the text has no leading number, which becomes the usage error
            // below. Text after the digits is accepted, so "12x" gives 12.
            exclude = static_cast<int32_t>(std::stol(*value));
        } catch (const std::exception&) {
            throw UsageError{"--exclude takes a process number"};
        }
    }
    // Malformed JSON makes the parser throw; that exception is not caught here and leaves the
    // command.
    const auto document = nlohmann::json::parse(readStdin());
    if (!document.is_array())
        throw std::runtime_error("samples must be a JSON array");
    std::vector<ProcessAudioSample> samples;
    for (const auto& entry : document) {
        ProcessAudioSample s;
        // "pid" is required, and at() throws if it is missing. The other fields fall back to an
        // empty id and false flags.
        s.pid = entry.at("pid").get<int32_t>();
        s.appId = entry.value("bundleID", "");
        s.runningInput = entry.value("runningInput", false);
        s.runningOutput = entry.value("runningOutput", false);
        samples.push_back(std::move(s));
    }
    const auto a = CallSignalAggregator::assess(samples, exclude);
    // A plain nlohmann::json object keeps its keys sorted, so the output lists them alphabetically
    // rather than in the order written here.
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

// Tuning from "--tuning KEY=VALUE" options ("detect." may be left out), read
// the way the application reads the user defaults: values stay text.
DetectionTuning tuningFrom(Args& args)
{
    // The options go into an in-memory store, not the real user defaults. The tuning is read
    // through the same path as in the application, and nothing on disk is read or changed.
    InMemoryUserDefaults store;
    for (const auto& option : args.values("--tuning")) {
        // Requires an "=" with a non-empty key before it; "=5" and "5" are both rejected, but
        // "KEY=" stores an empty value.
        const auto eq = option.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError{"--tuning takes KEY=VALUE"};
        std::string key = option.substr(0, eq);
        // rfind at position 0 is a prefix test: "x=1" becomes key "detect.x", while "detect.x=1"
        // is kept as written.
        if (key.rfind("detect.", 0) != 0)
            key = "detect." + key;
        // The key is checked after the prefix is added, so it must match an entry of
        // DetectionTuning::keys exactly.
        if (std::find(DetectionTuning::keys.begin(), DetectionTuning::keys.end(), key) == DetectionTuning::keys.end())
            throw UsageError{"unknown tuning key " + key};
        store.set(key, option.substr(eq + 1));
    }
    // Keys not given on the command line are absent from the store, and fromUserDefaults decides
    // their values.
    return DetectionTuning::fromUserDefaults(store);
}

std::string timeText(double t)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, t);
    // to_chars writes no terminating zero; result.ptr marks the end of the written text.
    return std::string(buffer, result.ptr);
}

// Lines "t input output" with 0/1 flags; prints "t event" per event.
int detectCallCommand(Args& args)
{
    const auto tuning = tuningFrom(args);
    // The four durations are passed in the order the detector's constructor takes them.
    CallDetector detector(tuning.startDebounce, tuning.outputOverlap, tuning.endDebounce, tuning.startGapTolerance);
    std::istringstream in(readStdin());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Skips blank lines, including a lone "\r", and lines whose first non-blank character is
        // '#'.
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
            continue;
        std::istringstream fields(line);
        double t;
        int input, output;
        // Fields after the third are ignored. Any non-zero flag counts as on, so "3.0 2 0" means
        // input on and output off.
        if (!(fields >> t >> input >> output))
            throw std::runtime_error("line " + std::to_string(number) + ": expected \"t input output\"");
        // The detector yields at most one event per sample, and it is printed with the time of the
        // sample that caused it.
        if (const auto event = detector.ingest(t, input != 0, output != 0))
            std::cout << timeText(t) << " " << name(*event) << "\n";
    }
    return 0;
}

// [{"t": 0, "holders": ["us.zoom.xos", {"id": "pid:7", "known": false}]}, {"t": 1, "active": true}]
int detectMicCommand(Args& args)
{
    const auto tuning = tuningFrom(args);
    // The three durations are passed in the order the detector's constructor takes them.
    ExternalMicActivityDetector detector(tuning.releaseDebounce, tuning.acquireDebounce, tuning.minHoldSeconds);
    const auto document = nlohmann::json::parse(readStdin());
    if (!document.is_array())
        throw std::runtime_error("samples must be a JSON array");
    for (const auto& sample : document) {
        const double t = sample.at("t").get<double>();
        std::optional<ExternalMicActivityDetector::Event> event;
        // A sample with "active" feeds a bare on/off flag. Any other sample feeds the list of
        // holders, which is empty when "holders" is absent.
        if (sample.contains("active")) {
            event = detector.ingest(t, sample.at("active").get<bool>());
        } else {
            std::vector<ExternalMicActivityDetector::Holder> holders;
            for (const auto& h : sample.value("holders", nlohmann::json::array())) {
                // A string holder is classified through the registry; a known call app is passed
                // under its canonical id, and anything else keeps its own id as not known.
                if (h.is_string()) {
                    const auto id = h.get<std::string>();
                    const bool known = CallAppRegistry::classify(id).kind ==
                                       CallAppRegistry::Classification::Kind::knownCallApp;
                    holders.push_back({known ? CallAppRegistry::canonicalAppId(id) : id, known});
                } else {
                    // An object holder is taken as written: "id" is required, and "known" defaults
                    // to false.
                    holders.push_back({h.at("id").get<std::string>(), h.value("known", false)});
                }
            }
            event = detector.ingest(t, holders);
        }
        if (event)
            std::cout << timeText(t) << " " << name(*event) << "\n";
    }
    return 0;
}

int statsCommand(Args& args)
{
    if (args.shift() != "report")
        throw UsageError{"unknown stats subcommand"};
    // The statistics come from the standard user defaults file, so the report shows what the
    // application has recorded there.
    std::cout << DetectionStats::load(*JsonFileUserDefaults::standard()).report() << "\n";
    return 0;
}

// The real monitor on the sound server for N seconds, with the tuning and
// statistics of the standard user defaults; prints log lines and events.
int monitorCommand(Args& args)
{
    // Ten seconds when --seconds is absent.
    double seconds = 10;
    if (const auto text = args.value("--seconds")) {
        char* end = nullptr;
        seconds = std::strtod(text->c_str(), &end);
        // The end pointer must reach the end of the text, so "5s" is rejected. NaN, infinities,
        // negatives and anything over 86400 (one day) are rejected as well.
        if (text->empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 86400)
            throw UsageError{"--seconds takes a number from 0 to 86400"};
    }
    const bool recording = args.flag("--recording");
    const auto libraryOption = args.value("--library");
    auto defaults = JsonFileUserDefaults::standard();
    PulseAudioSystem audio;
    // One lock serves both the log observer and the event callback, so their lines never
    // interleave. std::endl flushes each line so it appears while the monitor runs.
    std::mutex outputLock;
    const auto print = [&](std::string_view line) {
        std::lock_guard guard(outputLock);
        std::cout << line << std::endl;
    };
    // The observer holds print, which refers to this function's locals, so it is removed before
    // returning.
    const int token = OstrelLog::shared().addObserver(print);
    // As the application does when monitoring starts: recordings a crash
    // interrupted go into the library (the one they were made for).
    SessionRecovery::recoverInterrupted(
        {.cachesDir = Paths::cacheDir(),
         .libraryDir = libraryOption ? openedPath(*libraryOption) : Paths::defaultLibraryRoot(),
         .settings = UserDefaultsSettingsStore(defaults).load(),
         .timeZoneID = SessionPathBuilder::currentTimeZoneID()});
    {
        // The monitor lives in this inner scope so it is destroyed before the log observer is
        // removed, and anything it logs until then still reaches print.
        CallActivityMonitor monitor(DetectionTuning::fromUserDefaults(*defaults), {audio, *defaults});
        monitor.setOnEvent([&](CallDetector::Event e) { print("event " + std::string(name(e))); });
        if (recording)
            monitor.setRecording(true);
        monitor.start();
        // The calling thread only waits; the monitor does its work between start() and stop().
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        if (recording) {
            // The attribution is read while the monitor is still running, before stop(). It prints
            // as "attribution APPID (NAME)", without the parentheses when there is no name, or as
            // "attribution none".
            const auto attribution = monitor.currentCallAttribution();
            print("attribution " + (attribution ? attribution->appId + (attribution->name ? " (" + *attribution->name + ")" : "")
                                                : std::string("none")));
        }
        monitor.stop();
    }
    OstrelLog::shared().removeObserver(token);
    return 0;
}

// Each Registration is a namespace-scope object, so the command is registered during static
// initialisation, before main runs.
const Registration recording("recording", "recording next STATE EVENT", recordingCommand);
const Registration registry("registry", "registry classify ID | registry canonical ID", registryCommand);
const Registration assess("assess", "assess [--exclude PID] < SAMPLES.json", assessCommand);
const Registration detectCall("detect-call", "detect-call [--tuning KEY=VALUE]... < lines \"t input output\"",
                              detectCallCommand);
const Registration detectMic("detect-mic", "detect-mic [--tuning KEY=VALUE]... < SAMPLES.json", detectMicCommand);
const Registration stats("stats", "stats report", statsCommand);
// The command name is two words, so it answers to "capture monitor".
const Registration monitor("capture monitor", "capture monitor [--seconds N] [--recording] [--library DIR]   (the live call monitor, after recovering interrupted recordings)",
                           monitorCommand);

} // namespace
} // namespace ostrelctl
