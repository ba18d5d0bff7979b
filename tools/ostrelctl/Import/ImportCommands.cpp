// drop-filter PATH... / import FILE|URI...: the drop target's filter, and the
// real DropHandler handing its sessions to the real transcription flow over
// the real service client, one line per report.
#include "Command.hpp"

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/SingleInstance.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/Import/DropHandler.hpp"
#include "OstrelApp/ImportMediaTypes.hpp"
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelApp/TranscriptionMenu.hpp"
#include "OstrelApp/TranscriptionNotifier.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include <sys/stat.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

// Counts tasks posted and not yet run, so the command knows when the
// handler's chain of steps has come to rest.
class CountingExecutor final : public Executor {
public:
    CountingExecutor(Executor& inner, std::atomic<int>& pending) : inner_(inner), pending_(pending) {}
    void post(Task task) override
    {
        ++pending_;
        inner_.post([this, task = std::move(task)] {
            task();
            --pending_;
        });
    }
    TaskHandle postAfter(std::chrono::nanoseconds delay, Task task) override
    {
        return inner_.postAfter(delay, std::move(task));
    }
    void sync(Task task) override { inner_.sync(std::move(task)); }
    bool isCurrent() const override { return inner_.isCurrent(); }

private:
    Executor& inner_;
    std::atomic<int>& pending_;
};

class PrintingViewer final : public FileViewer {
public:
    void reveal(const fs::path& path) override { say("reveal " + path.string()); }
};

// The flow's reports as the import's lines: progress of the folder the
// status shows, and each job's end as the flow concluded it. Main queue only.
class ImportReports final : public TranscriptionMenu, public TranscriptionNotifier {
public:
    const TranscriptionFlow* flow = nullptr;

    AppStatus status() const override { return status_; }
    void setStatus(AppStatus status) override
    {
        status_ = std::move(status);
        const auto& folder = flow->activeTranscript();
        if (status_.kind != AppStatus::Case::transcribing || !folder || flow->activePercent() <= shown_[*folder])
            return;
        shown_[*folder] = flow->activePercent();
        say("progress " + folder->string() + " " + std::to_string(flow->activePercent()));
    }
    void setActiveModel(std::string) override {}
    void setMissingModel(std::optional<std::string>) override {}
    void postRecordingSaved(bool, bool) override {}
    void postMemoryWait() override {}
    void postTranscriptInterrupted() override {}
    void postTranscriptWaiting(const std::string&) override {}
    void postTranscriptReady(const fs::path&, const std::string&, const std::string&, const std::string&,
                             std::int64_t) override
    {
    }
    void postTranscriptError(const std::string&, const std::optional<std::string>&) override {}

    // The strings have no tables, so a failure's text is "error." and the code.
    void concluded(const TranscriptionJob& job, const JobOutcome& outcome)
    {
        ended_[job.folder] = outcome.kind;
        switch (outcome.kind) {
        case JobOutcome::Kind::transcribed: say("finished " + job.folder.string() + " ok"); break;
        case JobOutcome::Kind::failed: {
            const std::string_view prefix = "error.";
            const std::string code = outcome.text.starts_with(prefix) ? outcome.text.substr(prefix.size())
                                                                      : outcome.text;
            say("finished " + job.folder.string() + " error " + code);
            break;
        }
        case JobOutcome::Kind::interrupted:
            say("finished " + job.folder.string() + " interrupted: the service ended, the session stays pending");
            break;
        case JobOutcome::Kind::cancelled: say("finished " + job.folder.string() + " cancelled"); break;
        }
    }
    // Whether a file was left without its transcript, by how its last job ended.
    bool anyNotTranscribed() const
    {
        return std::ranges::any_of(ended_,
                                   [](const auto& entry) { return entry.second != JobOutcome::Kind::transcribed; });
    }

private:
    AppStatus status_;
    std::map<fs::path, std::int64_t> shown_;
    std::map<fs::path, JobOutcome::Kind> ended_;
};

int dropFilterCommand(Args& args)
{
    std::vector<fs::path> paths;
    for (const auto& word : args.positional())
        paths.emplace_back(word);
    for (const auto& path : ImportMediaTypes::acceptedFiles(paths))
        say(path.string());
    return 0;
}

// Why an import passes `file` over (the handler takes regular files only,
// and says no more than a log line); nothing for a file it takes.
std::optional<std::string> skipReason(const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::string(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return "a folder, not a file";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO, not a regular file";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    return std::nullopt;
}

// The files the words name, taken as the application takes the files on its
// command line: paths made absolute against the current folder, and file
// URIs, each name's own bytes (UTF-8 or not). A word that names no file here
// (a relative path with no current folder to read it against, another
// machine's URI) is told and passed over.
std::vector<fs::path> filesNamed(const std::vector<std::string>& words, bool& skipped)
{
    std::vector<fs::path> files;
    for (const auto& word : words) {
        const auto named = SingleInstance::localFiles(SingleInstance::fileUris({word}));
        if (named.empty()) {
            std::cerr << "skipped " << word << ": names no file on this machine" << std::endl;
            skipped = true;
        }
        files.insert(files.end(), named.begin(), named.end());
    }
    return files;
}

DropHandler::DuplicateChoice duplicateAnswer(const std::string& text)
{
    if (text == "open")
        return DropHandler::DuplicateChoice::openExisting;
    if (text == "add")
        return DropHandler::DuplicateChoice::addAsNew;
    if (text == "cancel")
        return DropHandler::DuplicateChoice::cancel;
    throw UsageError{"--duplicate takes open, add or cancel"};
}

int importCommand(Args& args)
{
    const auto library = args.value("--library");
    const auto answer = duplicateAnswer(args.value("--duplicate").value_or("cancel"));
    const auto words = args.positional();
    if (words.empty())
        throw UsageError{"at least one FILE is required"};

    const auto defaults = JsonFileUserDefaults::standard();
    if (!EULAAcceptance::isAccepted(*defaults)) {
        say("onboarding welcome");
        return 0;
    }
    // A name that passes over without a session is told, and fails the run
    // as a failed import does.
    bool skipped = false;
    std::vector<fs::path> files = filesNamed(words, skipped);
    std::erase_if(files, [&skipped](const fs::path& file) {
        const auto reason = skipReason(file);
        if (reason) {
            std::cerr << "skipped " << file.string() << ": " << *reason << std::endl;
            skipped = true;
        }
        return reason.has_value();
    });
    const fs::path root = openedPath(library ? fs::path(*library) : Paths::defaultLibraryRoot());
    UserDefaultsSettingsStore settings(defaults);
    const auto index = std::make_shared<LibraryIndex>(root);
    index->rebuild(); // as start-up does
    ServiceClient client(UnixLinkConnector::makeDefault());
    PrintingViewer viewer;
    const AppStrings strings;
    ImportReports reports;
    std::atomic<int> pending = 0;
    SerialQueue mainQueue("ostrelctl.import.main");
    SerialQueue workerQueue("ostrelctl.import.worker");
    CountingExecutor main(mainQueue, pending);
    CountingExecutor worker(workerQueue, pending);
    std::optional<TranscriptionFlow> flow;
    std::optional<DropHandler> handler;
    main.sync([&] {
        flow.emplace(TranscriptionFlow::Dependencies{
            .main = main,
            .worker = worker,
            .client = client,
            .settings = settings,
            .index = index,
            .menu = reports,
            .notifier = reports,
            .strings = strings,
            .refreshRecent = {},
            .audioDuration = DropHandler::audioDuration,
            .reloadCleanEditor = {},
            .crashLedger = ServiceCrashLedger(Paths::serviceCrashLedger()),
            .concluded = [&reports](const TranscriptionJob& job,
                                    const JobOutcome& outcome) { reports.concluded(job, outcome); },
        });
        reports.flow = &*flow;
        DropHandler::Callbacks callbacks = DropHandler::reportingTo(*flow);
        callbacks.onStarted = [start = callbacks.onStarted](const fs::path& folder) {
            say("started " + folder.string());
            return start(folder);
        };
        handler.emplace(DropHandler::Dependencies{
            .main = main,
            .worker = worker,
            .settings = settings,
            .libraryRoot = [root] { return root; },
            .cachesRoot = Paths::cacheDir(),
            .index = index,
            .presentDuplicateAlert =
                [answer](const std::string&) {
                    say("alert alert.duplicate.title");
                    return answer;
                },
            .viewer = viewer,
            .callbacks = std::move(callbacks),
        });
        handler->handle(files);
    });
    // The imports' steps and then their jobs' ends run on the main queue.
    const auto busy = [&] {
        bool jobs = false;
        main.sync([&] { jobs = flow->jobsInFlight(); });
        return jobs || pending.load() > 0;
    };
    while (busy())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    main.sync([&] {
        handler.reset();
        flow.reset();
    });
    return reports.anyNotTranscribed() || skipped ? 1 : 0;
}

const Registration dropFilter("drop-filter", "drop-filter PATH...: the paths the drop target accepts, in order",
                              dropFilterCommand);
const Registration import("import", "import FILE|URI... [--library DIR] [--duplicate open|add|cancel]",
                          importCommand);

} // namespace
} // namespace ostrelctl
