// app transcribe: the transcription flow with the real service client, a
// printing menu and printing notifications; one JSON line per effect.
#include "AppCommandFlags.hpp"
#include "Command.hpp"

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelApp/TranscriptionMenu.hpp"
#include "OstrelApp/TranscriptionNotifier.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelPlatform/Media/AudioFileReader.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

using namespace ostrel;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

// Each effect becomes one compact JSON line. std::endl flushes after every line, so a reader of
// stdout sees each line as soon as the flow produces it.
void print(const Json& line) { std::cout << line.dump() << std::endl; }

// Maps an absent value to JSON null rather than leaving the key out, so lines of one kind always
// carry the same keys.
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Keeps the last status it was given, so status() returns exactly what setStatus stored. Each
// setter prints one line, and the status is rendered through spec() at the current wall-clock
// time.
class PrintingMenu final : public TranscriptionMenu {
public:
    AppStatus status() const override { return status_; }
    void setStatus(AppStatus status) override
    {
        status_ = std::move(status);
        print({{"status", status_.spec(std::chrono::system_clock::now())}});
    }
    void setActiveModel(std::string model) override { print({{"model", model}}); }
    void setMissingModel(std::optional<std::string> engine) override { print({{"missingModel", optionalText(engine)}}); }

private:
    AppStatus status_;
};

// Each post prints one line tagged "notify". The incomplete and serviceWaits keys appear only when
// true and are absent otherwise, never false.
class PrintingNotifier final : public TranscriptionNotifier {
public:
    void postRecordingSaved(bool incomplete, bool serviceWaits) override
    {
        Json line{{"notify", "recordingSaved"}};
        if (incomplete)
            line["incomplete"] = true;
        if (serviceWaits)
            line["serviceWaits"] = true;
        print(line);
    }
    void postMemoryWait() override { print({{"notify", "memoryWait"}}); }
    void postTranscriptError(const std::string& message, const std::optional<std::string>& engine) override
    {
        print({{"notify", "transcriptError"}, {"message", message}, {"missingEngine", optionalText(engine)}});
    }
    void postTranscriptInterrupted() override { print({{"notify", "transcriptInterrupted"}}); }
    void postTranscriptWaiting(const std::string& message) override
    {
        print({{"notify", "transcriptWaiting"}, {"message", message}});
    }
    void postTranscriptReady(const fs::path& folder, const std::string& kind, const std::string& time,
                             const std::string& duration, std::int64_t speakers) override
    {
        print({{"notify", "transcriptReady"},
               {"folder", folder.string()},
               {"kind", kind},
               {"time", time},
               {"duration", duration},
               {"speakers", speakers}});
    }
};

// Seconds of the file's audio as its container states it; 0 when unknown.
double audioDuration(const fs::path& source)
{
    // Any exception from opening or reading the file counts as an unknown duration. For example,
    // 480000 container frames at a 48000 Hz rate give 10 seconds.
    try {
        AudioFileReader reader(source);
        const auto frames = reader.containerFrames();
        // A missing frame count and a zero or negative sample rate both return 0 here, before the
        // division.
        if (!frames || reader.sampleRate() <= 0)
            return 0;
        return static_cast<double>(*frames) / reader.sampleRate();
    } catch (...) {
        return 0;
    }
}

// One parsed STEP word. The folder is filled only for recorded and dropped steps, and seconds only
// for wait steps.
struct Step {
    enum class Kind { recorded, dropped, cancel, wait } kind;
    fs::path folder;
    double seconds = 0;
};

Step parseStep(const std::string& word)
{
    // Matches the prefix only at the start (rfind at position 0). A bare prefix with nothing after
    // it, such as "recorded:", gives nullopt and falls through to the usage error. The rest of the
    // word goes through openedPath.
    const auto withFolder = [&](const char* prefix) -> std::optional<fs::path> {
        const std::string p(prefix);
        if (word.rfind(p, 0) != 0 || word.size() == p.size())
            return std::nullopt;
        return openedPath(word.substr(p.size()));
    };
    if (auto folder = withFolder("recorded:"))
        return {Step::Kind::recorded, *folder};
    if (auto folder = withFolder("dropped:"))
        return {Step::Kind::dropped, *folder};
    if (word == "cancel")
        return {Step::Kind::cancel, {}};
    // The text after "wait:" must parse completely as a finite, non-negative number. "wait:1.5"
    // gives 1.5, while "wait:2s" stops at 's' and "wait:-1" fails the range check; both end at the
    // throw below.
    if (word.rfind("wait:", 0) == 0) {
        double seconds = 0;
        const char* begin = word.data() + 5;
        const char* end = word.data() + word.size();
        const auto [stop, ec] = std::from_chars(begin, end, seconds);
        if (ec == std::errc() && stop == end && std::isfinite(seconds) && seconds >= 0)
            return {Step::Kind::wait, {}, seconds};
    }
    // Every word not matched above ends here, including a malformed wait.
    throw UsageError{"steps are recorded:FOLDER, dropped:FOLDER, cancel or wait:SECONDS, not " + word};
}

int transcribeCommand(Args& args)
{
    // Flags are consumed before the positional words are read, so the flags are not parsed as
    // steps.
    const bool helperUpdated = args.flag("--helper-updated");
    const auto flags = readAppFlags(args);
    std::vector<Step> steps;
    for (const auto& word : args.positional())
        steps.push_back(parseStep(word));
    if (steps.empty())
        throw UsageError{"at least one STEP is required"};
    AppStrings strings = appStringsFor(flags);

    // The library index root is the parent of the first step that has a folder; "recorded:lib/s1"
    // gives "lib". With only cancel and wait steps, the current directory is used.
    fs::path root = fs::current_path();
    for (const auto& step : steps)
        if (!step.folder.empty()) {
            root = step.folder.parent_path();
            break;
        }

    // The flow gets both queues. This command makes every call into the flow, including its
    // construction and destruction, through main.sync.
    SerialQueue main("ostrelctl.transcribe.main");
    SerialQueue worker("ostrelctl.transcribe.worker");
    UserDefaultsSettingsStore settings(JsonFileUserDefaults::standard());
    const auto index = std::make_shared<LibraryIndex>(root);
    PrintingMenu menu;
    PrintingNotifier notifier;
    ServiceClient client(UnixLinkConnector::makeDefault());
    std::optional<TranscriptionFlow> flow;
    // The flow is created and set up on the main queue. The field is set before the memory-wait
    // handler is installed.
    main.sync([&] {
        flow.emplace(TranscriptionFlow::Dependencies{main, worker, client, settings, index, menu, notifier, strings,
                                                     [] {}, audioDuration, {}, nullptr,
                                                     ServiceCrashLedger(Paths::serviceCrashLedger())});
        flow->helperUpdatedThisLaunch = helperUpdated;
        flow->installMemoryWaitHandler();
    });

    // Becomes 1 when any dropped step cannot be read. The remaining steps still run, because the
    // break at the error only leaves the switch.
    int status = 0;
    for (const auto& step : steps) {
        switch (step.kind) {
        case Step::Kind::recorded:
            main.sync([&] { flow->sessionFinalized(step.folder); });
            break;
        case Step::Kind::dropped: {
            // The source audio is looked up only when meta.json could be read. The error message
            // names whichever of the two is missing.
            const auto meta = SessionSummary::readMeta(step.folder);
            const auto source = meta ? SessionSummary::sessionSource(step.folder, meta) : std::nullopt;
            if (!meta || !source) {
                std::cerr << step.folder.string() << ": " << (meta ? "no source audio" : "no readable meta.json")
                          << "\n";
                status = 1;
                break;
            }
            main.sync([&] { flow->runTranscription(step.folder, *meta, source->string(), std::nullopt); });
            break;
        }
        case Step::Kind::cancel:
            main.sync([&] { flow->cancelTranscription(); });
            break;
        case Step::Kind::wait:
            // Sleeps on this thread only, so the queues keep running jobs while a wait step
            // passes.
            std::this_thread::sleep_for(delayFromSeconds(step.seconds));
            break;
        }
    }
    // Jobs end through the main queue; poll it until none is in flight.
    while (runSync(main, [&] { return flow->jobsInFlight(); }))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The flow is destroyed on the main queue, the same queue it was built on, after no job is
    // left in flight.
    main.sync([&] { flow.reset(); });
    return status;
}

// The usage line lists the step forms that parseStep accepts.
const Registration transcribe("app transcribe",
                              "app transcribe [--helper-updated] [--locale L] [--strings F] "
                              "STEP... (recorded:FOLDER | dropped:FOLDER | cancel | wait:SECONDS)",
                              transcribeCommand);

} // namespace
} // namespace ostrelctl
