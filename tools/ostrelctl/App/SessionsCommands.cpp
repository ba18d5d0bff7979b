// sessions resume / sessions retranscribe: the resender over the real service
// client and the real transcription flow; one line per effect. A session the
// service could not be reached for, or lost without blame, is sent again once
// the service answers a ping, as in the application.
#include "Command.hpp"

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/ResendScheduler.hpp"
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelApp/SessionResender.hpp"
#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelApp/TranscriptionRequest.hpp"
#include "OstrelApp/TranscriptionMenu.hpp"
#include "OstrelApp/TranscriptionNotifier.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

// Each effect is one line, and std::endl flushes it so the lines appear while the queues are still
// working.
void say(const std::string& line) { std::cout << line << std::endl; }

// QuietMenu keeps only the status, so the flow reads back whatever it last set. Model names are
// dropped.
class QuietMenu final : public TranscriptionMenu {
public:
    AppStatus status() const override { return status_; }
    void setStatus(AppStatus status) override { status_ = std::move(status); }
    void setActiveModel(std::string) override {}
    void setMissingModel(std::optional<std::string>) override {}

private:
    AppStatus status_;
};

// A failed job's code arrives with its error report, after its completion:
// the strings are the bare keys, so the report is "error." and the code. A
// job cut off by the service's end reads "interrupted" (one report a batch).
// A session that waits for the service has its line already ("resend").
class CodeNotifier final : public TranscriptionNotifier {
public:
    // failed holds the folders whose completion reported failure, in order. Each error or
    // interruption report consumes the front entry.
    std::deque<fs::path> failed;
    void postRecordingSaved(bool, bool) override {}
    void postMemoryWait() override { say("memory wait"); }
    void postTranscriptError(const std::string& message, const std::optional<std::string>&) override
    {
        // A report that arrives with no failed folder pending prints nothing.
        if (failed.empty())
            return;
        const std::string prefix = "error.";
        // For example, "error.timeout" prints "reply FOLDER timeout". A message without the prefix
        // is printed whole.
        say("reply " + failed.front().string() + " " +
            (message.starts_with(prefix) ? message.substr(prefix.size()) : message));
        failed.pop_front();
    }
    void postTranscriptWaiting(const std::string&) override {}
    void postTranscriptInterrupted() override
    {
        if (failed.empty())
            return;
        say("reply " + failed.front().string() + " interrupted");
        failed.pop_front();
    }
    void postTranscriptReady(const fs::path&, const std::string&, const std::string&, const std::string&,
                             std::int64_t) override
    {
    }
};

// The flow and the resender on a main queue of their own.
struct Rig {
    // defaults is shared by the settings store and the consent check, and the index is built on
    // the opened root.
    explicit Rig(const fs::path& library)
        : root(openedPath(library))
        , defaults(JsonFileUserDefaults::standard())
        , settings(defaults)
        , index(std::make_shared<LibraryIndex>(root))
        , client(UnixLinkConnector::makeDefault())
    {
    }

    void build(SessionResender::Dependencies extra)
    {
        // All three objects are built on main, the queue they are given. The lambdas capture this
        // and reach scheduler and resender only when called, after both exist.
        main.sync([&] {
            flow.emplace(TranscriptionFlow::Dependencies{
                .main = main,
                .worker = worker,
                .client = client,
                .settings = settings,
                .index = index,
                .menu = menu,
                .notifier = notifier,
                .strings = strings,
                .refreshRecent = [] {},
                .audioDuration = {},
                .reloadCleanEditor = {},
                .crashLedger = ServiceCrashLedger(Paths::serviceCrashLedger()),
                .resendWhenServiceAnswers = [this](ResendScheduler::Session session) {
                    const fs::path folder = session.folder;
                    // A refused session prints nothing and its failure stays queued, so its error
                    // report still prints.
                    const auto taken = scheduler->take(std::move(session));
                    if (taken == ResendScheduler::Taken::refused)
                        return taken;
                    // Its failure is no report of its own: it is sent again.
                    if (const auto it = std::find(notifier.failed.begin(), notifier.failed.end(), folder);
                        it != notifier.failed.end())
                        notifier.failed.erase(it);
                    say("reply " + folder.string() + " resend");
                    return taken;
                },
            });
            flow->installMemoryWaitHandler();
            scheduler.emplace(ResendScheduler::Dependencies{
                .main = main,
                .worker = worker,
                .askService =
                    [this](std::function<void(bool)> answer) {
                        // The service counts as answering when the ping completes without an
                        // error.
                        client.ping([answer](const std::string&, std::exception_ptr error) { answer(!error); });
                    },
                .sendAgain = [this](std::uint64_t round,
                                    std::vector<fs::path> folders) { resender->sendAgain(round, std::move(folders)); },
                .waitingChanged = nullptr,
                .givenUp = [](ResendScheduler::Cause, std::int64_t) { say("resends given up"); },
            });
            // waiting points at the scheduler, which is why the scheduler is built before the
            // resender.
            extra.waiting = &*scheduler;
            extra.libraryRoot = [this] { return root; };
            extra.runTranscription = [this](const fs::path& folder, const SessionMeta& meta,
                                            const std::string& source, const std::optional<std::string>& engine,
                                            SessionResender::Done done, SessionResender::Done recorded) {
                // The engine shown is the one a request would use for the current settings and the
                // optional override.
                say("send " + folder.string() + " "
                    + TranscriptionRequest::make(folder, meta.kind, source, settings.load(), engine).engine);
                flow->runTranscription(
                    folder, meta, source, engine,
                    [this, folder, done = std::move(done)](bool success) {
                        // Success prints "ok" at once. A failure is queued so the notifier can
                        // print its code when the error report arrives.
                        if (success)
                            say("reply " + folder.string() + " ok");
                        else
                            notifier.failed.push_back(folder);
                        // done may be empty, for example when the caller needs no completion.
                        if (done)
                            done(success);
                    },
                    std::move(recorded));
            };
            extra.foldersInFlight = [this] { return flow->foldersInFlight(); };
            extra.refreshRecent = [] {};
            extra.markedFailed = [](const fs::path& folder, const std::string& reason) {
                say("failed " + folder.string() + " " + reason);
            };
            extra.rolledBack = [](const fs::path& folder) { say("rolled back " + folder.string()); };
            resender.emplace(std::move(extra));
        });
    }

    // Until `finished`, no job is left in flight (its error report included)
    // and no session waits to be sent again.
    void waitFor(const std::atomic<bool>& finished)
    {
        // finished is read first, so the queue checks run only after the command's callback has
        // fired. Polling then continues every 20 ms until no job, resend or waiting session is
        // left.
        while (!finished.load() || runSync(main, [&] {
                   return flow->jobsInFlight() || resender->busy() || scheduler->waiting() > 0;
               }))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Teardown happens on main and in reverse of construction, so the resender goes before the
        // scheduler and flow it uses.
        main.sync([&] {
            resender.reset();
            scheduler.reset();
            flow.reset();
        });
    }

    fs::path root;
    SerialQueue main{"ostrelctl.sessions.main"};
    SerialQueue worker{"ostrelctl.sessions.worker"};
    std::shared_ptr<JsonFileUserDefaults> defaults;
    UserDefaultsSettingsStore settings;
    std::shared_ptr<LibraryIndex> index;
    QuietMenu menu;
    CodeNotifier notifier;
    AppStrings strings; // bare keys: the error codes stay readable
    ServiceClient client;
    // These are optional so that they can be built on main after the Rig exists, and destroyed
    // there before the queues.
    std::optional<TranscriptionFlow> flow;
    std::optional<ResendScheduler> scheduler;
    std::optional<SessionResender> resender;
};

fs::path libraryFlag(Args& args)
{
    const auto library = args.value("--library");
    if (!library)
        throw UsageError{"--library DIR is required"};
    return *library;
}

int resumeCommand(Args& args)
{
    Rig rig(libraryFlag(args));
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
    // resume passes only the queues, and every other extra dependency keeps its default.
    rig.build({.main = rig.main, .worker = rig.worker});
    std::atomic<bool> finished = false;
    // finished is set by the resender's completion callback. The wait then also covers jobs and
    // resends that are still pending.
    rig.main.sync([&] { rig.resender->resumeInterruptedSessions([&] { finished = true; }); });
    rig.waitFor(finished);
    return 0;
}

int retranscribeCommand(Args& args)
{
    Rig rig(libraryFlag(args));
    const auto engine = args.value("--engine");
    const auto statusSpec = args.value("--status").value_or("idle");
    const bool moving = args.flag("--moving");
    // The spec is read against the current time, and one that cannot be parsed is refused with the
    // value quoted.
    const auto status = AppStatus::fromSpec(statusSpec, std::chrono::system_clock::now());
    if (!status)
        throw UsageError{"--status takes a status spec (idle, error:TEXT, queued:N, ...), not " + statusSpec};
    const auto words = args.positional();
    if (words.size() != 1)
        throw UsageError{"one FOLDER is required"};
    const fs::path folder = openedPath(words.front());
    rig.build({
        .main = rig.main,
        .worker = rig.worker,
        .activityStatus = [status = *status] { return status; },
        .consentRecorded = [&rig] { return EULAAcceptance::isAccepted(*rig.defaults); },
        .libraryMigrationInFlight = [moving] { return moving; },
        .showOnboardingWelcome = [] { say("onboarding welcome"); },
        .runAlert = [](std::string_view title,
                       std::string_view message) { say("alert " + std::string(title) + " " + std::string(message)); },
    });
    std::atomic<bool> finished = false;
    // The call is made on main, like every other call into the resender.
    rig.main.sync([&] { rig.resender->reTranscribe(folder, engine, [&] { finished = true; }); });
    rig.waitFor(finished);
    return 0;
}

const Registration resume("sessions resume", "sessions resume --library DIR", resumeCommand);
const Registration retranscribe("sessions retranscribe",
                                "sessions retranscribe FOLDER --library DIR [--engine E] "
                                "[--status idle|error:TEXT|queued:N|recording:S:KIND|...] [--moving]",
                                retranscribeCommand);

} // namespace
} // namespace ostrelctl
