// library change: the library folder change over the real settings, the real
// migrator and index, with the coordinator's state given on the command line.
#include "Command.hpp"

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

// Each case is tried in order and its caseName is compared with the given name. Only kind is set,
// and every other status field keeps its default. An unknown name yields nullopt, which
// changeCommand turns into a usage error that lists the accepted names.
std::optional<AppStatus> statusNamed(const std::string& name)
{
    using Case = AppStatus::Case;
    for (const Case kind : {Case::idle, Case::error, Case::recording, Case::preRoll, Case::windDown,
                            Case::transcribing, Case::queued, Case::waitingForMemory, Case::waitingForService}) {
        if (AppStatus::caseName(kind) == name) {
            AppStatus status;
            status.kind = kind;
            return status;
        }
    }
    return std::nullopt;
}

// "alert KEY ARGS…": numbers as they are, texts as JSON strings (a list of
// names holds line feeds).
std::string alertLine(const LibraryAlert& alert)
{
    // Integers print bare, for example 3. Strings are dumped as JSON, so a line feed inside a list
    // of names stays escaped on the one line. Invalid UTF-8 bytes are replaced instead of making
    // the dump throw.
    std::string line = "alert " + alert.messageKey;
    for (const auto& argument : alert.arguments) {
        line += " ";
        if (const auto* number = std::get_if<std::int64_t>(&argument))
            line += std::to_string(*number);
        else
            line += nlohmann::json(std::get<std::string>(argument))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return line;
}

std::string refusal(const std::vector<LibraryAlert>& alerts)
{
    // Only the first alert decides the word. No alerts, or any key other than these two, reads
    // "busy".
    const std::string key = alerts.empty() ? "" : alerts.front().messageKey;
    if (key == "alert.libraryFolder.editors.title")
        return "editors";
    if (key == "alert.libraryFolder.unusable.title")
        return "unusable";
    return "busy";
}

int changeCommand(Args& args)
{
    const auto library = args.value("--library");
    const std::string statusName = args.value("--status").value_or("idle");
    const bool batchUnfinished = args.flag("--batch-unfinished");
    const bool sessionsWaiting = args.flag("--sessions-waiting");
    const bool dirtyEditor = args.flag("--dirty-editor");
    const auto words = args.positional();
    // Both checks run after every flag has been read. A missing OLD is reported before a wrong
    // count of NEW folders.
    if (!library)
        throw UsageError{"--library OLD is required"};
    if (words.size() != 1)
        throw UsageError{"one NEW folder is required"};
    const auto status = statusNamed(statusName);
    if (!status)
        throw UsageError{"--status takes idle, error, recording, preRoll, windDown, transcribing, queued, "
                         "waitingForMemory or waitingForService, not " + statusName};

    // These are the real user defaults, so saving NEW below changes the stored settings on disk.
    UserDefaultsSettingsStore store(JsonFileUserDefaults::standard());
    const fs::path oldRoot = openedPath(*library);
    SerialQueue main("ostrelctl.library.main");
    SerialQueue worker("ostrelctl.library.worker");
    SerialQueue mover("ostrelctl.library.move");
    auto index = std::make_shared<LibraryIndex>(oldRoot);
    // The index is built from OLD before the change exists, so it matches the root that
    // libraryRoot reports at first.
    index->rebuild();
    // root stands in for the coordinator's library root. The change reads and writes it through
    // libraryRoot and setLibraryRoot, and comparing it with oldRoot later shows whether the root
    // moved.
    fs::path root = oldRoot;
    // inFlight is handed to the change by reference as migrationInFlight. The wait loop below
    // polls it until the migration ends.
    bool inFlight = false;
    std::vector<LibraryAlert> alerts;
    // The counts are atomic because they are written inside migrate and read on this thread after
    // the wait.
    std::atomic<std::size_t> moved = 0, failed = 0;

    std::optional<LibraryFolderChange> change;
    // The change is created on main, the queue it is given as its own. Every later use of it,
    // including its reset, also goes through main.sync.
    main.sync([&] {
        change.emplace(LibraryFolderChange::Dependencies{
            .main = main,
            .worker = worker,
            .mover = mover,
            .store = store,
            .index = index,
            .home = Paths::home(),
            .defaultLibraryRoot = Paths::defaultLibraryRoot(),
            .libraryRoot = [&root] { return root; },
            .setLibraryRoot = [&root](const fs::path& r) { root = r; },
            .migrationInFlight = inFlight,
            .batchUnfinished = [batchUnfinished] { return batchUnfinished; },
            .activityStatus = [status = *status] { return status; },
            .sessionsWaitForService = [sessionsWaiting] { return sessionsWaiting; },
            .openEditors =
                [dirtyEditor] {
                    // With --dirty-editor there is exactly one open editor: it is dirty and is not
                    // editing a replica, and closing it does nothing.
                    std::vector<LibraryFolderChange::OpenEditor> editors;
                    if (dirtyEditor)
                        editors.push_back({.isDirty = [] { return true; },
                                           .isEditingReplica = [] { return false; },
                                           .close = [] {}});
                    return editors;
                },
            .refreshRecent = [](std::function<void()> done) { done(); },
            .presentAlert = [&alerts](const LibraryAlert& alert) { alerts.push_back(alert); },
            .migrate =
                [&moved, &failed](const fs::path& from, const fs::path& to) {
                    // moved and failed keep the sizes from the latest call to migrate only.
                    auto report = LibraryMigrator::migrate(from, to);
                    moved = report.moved.size();
                    failed = report.failed.size();
                    return report;
                },
        });
    });

    bool accepted = false;
    bool unchanged = false;
    std::vector<LibraryAlert> refusals;
    main.sync([&] {
        // The caller's part: the chosen folder is stored first, as given; one
        // the settings cannot hold is refused as the settings window does.
        OstrelSettings settings = store.load();
        // NEW is stored verbatim, before the change reads it.
        settings.libraryFolderPath = words.front();
        try {
            // If the save throws, the unusable alert is raised for the root resolved from the
            // unsaved settings. applyLibraryFolderChange is then never called, so accepted stays
            // false and the output reads "refused unusable".
            store.save(settings);
        } catch (const std::exception& e) {
            std::cerr << "ostrelctl: the folder was not stored: " << e.what() << std::endl;
            change->presentLibraryFolderUnusable(
                AppCoordinator::resolveLibraryRoot(settings, Paths::home(), Paths::defaultLibraryRoot()));
            refusals = std::exchange(alerts, {});
            return;
        }
        // The change decides from the state given on the command line. A false result prints
        // "refused" with the word taken from the first alert.
        accepted = change->applyLibraryFolderChange();
        // An accepted change that left root at OLD prints "unchanged" and waits for no migration.
        unchanged = root == oldRoot;
        refusals = std::exchange(alerts, {});
    });
    // Refusal is tested first, so "unchanged" only ever follows an accepted change.
    std::cout << (!accepted ? "refused " + refusal(refusals) : unchanged ? "unchanged" : "accepted") << std::endl;
    for (const auto& alert : refusals)
        std::cout << alertLine(alert) << std::endl;
    // A refused or unchanged change starts no migration, so there is nothing to wait for or count.
    if (!accepted || unchanged)
        return 0;

    // inFlight is read on main, where the change runs, every 10 ms. Once it reads false the counts
    // are final.
    while (runSync(main, [&] { return inFlight; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::cout << "migrated moved=" << moved << " failed=" << failed << std::endl;
    // This prints the alerts raised during the migration. Those raised while applying were already
    // printed above.
    for (const auto& alert : runSync(main, [&] { return std::exchange(alerts, {}); }))
        std::cout << alertLine(alert) << std::endl;
    // The change is destroyed on main, before the queues and the captured locals go out of scope.
    main.sync([&] { change.reset(); });
    return 0;
}

// The usage text lists the possible outputs in the order they are printed.
const Registration change("library change",
                          "library change NEW --library OLD [--status idle|error|recording|preRoll|windDown|"
                          "transcribing|queued|waitingForMemory|waitingForService] [--batch-unfinished]\n"
                          "    [--sessions-waiting] [--dirty-editor]\n"
                          "    (stores NEW, applies it with OLD as the current root; prints unchanged, accepted\n"
                          "    or refused busy|editors|unusable, each alert, then migrated moved=N failed=M)",
                          changeCommand);

} // namespace
} // namespace ostrelctl
