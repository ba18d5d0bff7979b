// drop-filter PATH... / import FILE...: the drop target's filter, and the
// real DropHandler over the real service client, one line per report.
#include "Command.hpp"

#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/Import/DropHandler.hpp"
#include "OstrelApp/ImportMediaTypes.hpp"
#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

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

int dropFilterCommand(Args& args)
{
    std::vector<fs::path> paths;
    for (const auto& word : args.positional())
        paths.emplace_back(word);
    for (const auto& path : ImportMediaTypes::acceptedFiles(paths))
        say(path.string());
    return 0;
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
    std::vector<fs::path> files;
    for (const auto& word : words)
        files.push_back(fs::absolute(word).lexically_normal());

    const auto defaults = JsonFileUserDefaults::standard();
    if (!EULAAcceptance::isAccepted(*defaults)) {
        say("onboarding welcome");
        return 0;
    }
    const fs::path root = fs::absolute(library ? fs::path(*library) : Paths::defaultLibraryRoot()).lexically_normal();
    UserDefaultsSettingsStore settings(defaults);
    const auto index = std::make_shared<LibraryIndex>(root);
    index->rebuild(); // as start-up does
    ServiceClient client(UnixLinkConnector::makeDefault());
    PrintingViewer viewer;
    std::atomic<int> pending = 0;
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    std::atomic<bool> failed = false;
    SerialQueue mainQueue("ostrelctl.import.main");
    SerialQueue workerQueue("ostrelctl.import.worker");
    CountingExecutor main(mainQueue, pending);
    CountingExecutor worker(workerQueue, pending);
    std::optional<DropHandler> handler;
    main.sync([&] {
        handler.emplace(DropHandler::Dependencies{
            .main = main,
            .worker = worker,
            .settings = settings,
            .libraryRoot = [root] { return root; },
            .cachesRoot = Paths::cacheDir(),
            .client = client,
            .index = index,
            .presentDuplicateAlert =
                [answer](const std::string&) {
                    say("alert alert.duplicate.title");
                    return answer;
                },
            .viewer = viewer,
            .callbacks = {.onStarted =
                              [&](const fs::path& folder) {
                                  ++started;
                                  say("started " + folder.string());
                              },
                          .onProgress =
                              [](const fs::path& folder, double fraction) {
                                  char text[16];
                                  std::snprintf(text, sizeof text, "%.2f", fraction);
                                  say("progress " + folder.string() + " " + text);
                              },
                          .onFinished =
                              [&](const fs::path& folder, DropHandler::Result result) {
                                  if (result) {
                                      failed = true;
                                      say("finished " + folder.string() + " error " +
                                          TranscriptionFlow::failureCode(result, false));
                                  } else {
                                      say("finished " + folder.string() + " ok");
                                  }
                                  ++finished;
                              }},
        });
        handler->handle(files);
    });
    while (pending.load() > 0 || started.load() != finished.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    main.sync([&] { handler.reset(); });
    return failed ? 1 : 0;
}

const Registration dropFilter("drop-filter", "drop-filter PATH...: the paths the drop target accepts, in order",
                              dropFilterCommand);
const Registration import("import", "import FILE... [--library DIR] [--duplicate open|add|cancel]", importCommand);

} // namespace
} // namespace ostrelctl
