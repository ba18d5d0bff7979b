/*
 * Switches the library root after the settings name a new folder: applyLibraryFolderChange refuses
 * when the library is busy or an editor holds unsaved work, otherwise closes the editors, prepares
 * and tests the folder, sets the root and posts the move to the mover executor. Each refusal
 * writes the old path back into the settings and raises an alert through presentAlert. The move's
 * report returns to the main executor; the index is re-rooted and rebuilt on the worker, the
 * recent list refreshes, then migrationInFlight clears and any failures are shown. Steps posted
 * back are guarded by life_ tokens, and migrationInFlight keeps libraryBusy answering moving until
 * the end.
 */
#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"

#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/TildePath.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <unistd.h>

#include <exception>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// "/a/b/" and "/a/b" are one root; the log and later joins use the plain form.
fs::path withoutTrailingSeparator(fs::path path)
{
    // lexically_normal keeps a trailing separator as an empty filename, so "/a/b/" becomes "/a/b"
    // through parent_path; "/" has no relative path and stays as it is.
    path = path.lexically_normal();
    if (path.has_relative_path() && path.filename().empty())
        path = path.parent_path();
    return path;
}

} // namespace

LibraryFolderChange::LibraryFolderChange(Dependencies dependencies)
    : deps_(std::move(dependencies))
{
}

LibraryFolderChange::~LibraryFolderChange() = default;

std::vector<LibraryFolderChange::OpenEditor> LibraryFolderChange::openEditorsOf(
    const std::map<std::string, std::shared_ptr<TranscriptEditorWindowController>>& editors)
{
    std::vector<OpenEditor> open;
    for (const auto& entry : editors) {
        // A plain name rather than a structured binding: clang before 16 cannot capture one.
        const auto& editor = entry.second;
        // Null controllers are skipped; each closure holds its controller's shared pointer,
        // keeping it alive while the entry lives.
        if (!editor)
            continue;
        open.push_back({
            .isDirty = [editor] { return editor->model().isDirty().get(); },
            .isEditingReplica = [editor] { return editor->model().editingReplicaID().get().has_value(); },
            // Clean by now, so the window closes without asking.
            .close = [editor] { editor->window().close(); },
        });
    }
    return open;
}

bool LibraryFolderChange::isUsableFolder(const Path& folder)
{
    std::error_code ec;
    // The error_code overload makes a missing folder answer false instead of throwing; access with
    // W_OK tests whether this process can write there.
    return fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK) == 0;
}

std::vector<AppFormatArgument> LibraryFolderChange::failureArguments(const std::vector<std::string>& failed)
{
    std::string names;
    // The count covers every failure while only the first namesInFailureAlert names are listed.
    // Example: five failures with a limit of 3 give {5, "a\nb\nc"}.
    for (std::size_t i = 0; i < failed.size() && i < namesInFailureAlert; ++i) {
        if (i > 0)
            names += "\n";
        names += failed[i];
    }
    return {std::int64_t(failed.size()), std::move(names)};
}

std::string LibraryFolderChange::logLine(const Path& oldRoot, const Path& newRoot,
                                         const LibraryMigrator::Report& report)
{
    return "library: root change " + oldRoot.string() + " -> " + newRoot.string() +
           ", moved=" + std::to_string(report.moved.size()) + " failed=" + std::to_string(report.failed.size());
}

std::optional<LibraryBusy> LibraryFolderChange::libraryBusy() const
{
    using Case = AppStatus::Case;
    // Checked in priority order: moving, recording, resending, transcribing, waiting. Example:
    // recording while a batch is unfinished answers recording.
    if (deps_.migrationInFlight)
        return LibraryBusy::moving;
    const auto kind = deps_.activityStatus ? deps_.activityStatus().kind : Case::idle;
    if (kind == Case::preRoll || kind == Case::recording || kind == Case::windDown)
        return LibraryBusy::recording;
    // Its jobs are transcriptions too, so it is named before them.
    if (deps_.resumingSessions && deps_.resumingSessions())
        return LibraryBusy::resending;
    const auto holds = [](const std::function<bool()>& fact) { return fact && fact(); };
    // After the recording cases, any status other than idle, error or waitingForService counts as
    // transcribing.
    if (holds(deps_.batchUnfinished) || holds(deps_.sessionsBeingResent)
        || (kind != Case::idle && kind != Case::error && kind != Case::waitingForService))
        return LibraryBusy::transcribing;
    // Nothing runs, but sessions wait to be sent from the root they lie in.
    if (holds(deps_.sessionsWaitForService) || kind == Case::waitingForService)
        return LibraryBusy::waiting;
    return std::nullopt;
}

bool LibraryFolderChange::applyLibraryFolderChange()
{
    // The settings already hold the requested path; normalizing first lets a trailing separator
    // compare equal to the current root, which answers true with no alert.
    const Path newRoot = withoutTrailingSeparator(
        AppCoordinator::resolveLibraryRoot(deps_.store.load(), deps_.home, deps_.defaultLibraryRoot));
    const Path oldRoot = deps_.libraryRoot();
    if (LibraryMigrator::sameRoot(oldRoot, newRoot))
        return true;

    if (const auto busy = libraryBusy()) {
        revert(oldRoot);
        presentLibraryBusyAlert(*busy);
        return false;
    }

    const auto editors = deps_.openEditors ? deps_.openEditors() : std::vector<OpenEditor>{};
    for (const auto& editor : editors) {
        // Every editor is checked before any is closed, so one dirty or replica-editing editor
        // refuses the change with all editors left open.
        if ((editor.isDirty && editor.isDirty()) || (editor.isEditingReplica && editor.isEditingReplica())) {
            revert(oldRoot);
            presentEditorsBusyAlert();
            return false;
        }
    }
    // Each closing editor leaves the registry; the list here is a copy.
    for (const auto& editor : editors)
        if (editor.close)
            editor.close();

    // A failure here shows in the writability test.
    Paths::ensurePrivateFolder(newRoot);
    // An injected isWritable takes the place of the directory and access test.
    const bool writable = deps_.isWritable ? deps_.isWritable(newRoot) : isUsableFolder(newRoot);
    if (!writable) {
        revert(oldRoot);
        presentLibraryFolderUnusable(newRoot);
        return false;
    }

    // The root and the in-flight flag are set before the move is posted, so libraryBusy answers
    // moving from this point.
    deps_.setLibraryRoot(newRoot);
    deps_.migrationInFlight = true;
    startMigration(oldRoot, newRoot);
    return true;
}

void LibraryFolderChange::revert(const Path& oldRoot)
{
    // A failed revert is only logged; the settings then keep naming the refused folder.
    try {
        OstrelSettings settings = deps_.store.load();
        settings.libraryFolderPath = oldRoot.string();
        deps_.store.save(settings);
    } catch (const std::exception& e) {
        ostrelLog("library: cannot put the library folder " + oldRoot.string() + " back: " + e.what());
    }
}

void LibraryFolderChange::startMigration(const Path& oldRoot, const Path& newRoot)
{
    // An injected migrate replaces LibraryMigrator::migrate.
    auto migrate = deps_.migrate ? deps_.migrate : [](const Path& from, const Path& to) {
        return LibraryMigrator::migrate(from, to);
    };
    // The move runs even when the change is gone by then (the application
    // quits): the stored root names the new folder already.
    deps_.mover.post([migrate = std::move(migrate), oldRoot, newRoot, &main = deps_.main, life = life_.token(), this] {
        LibraryMigrator::Report report;
        try {
            // If migrate throws, the report stays default-constructed and the completion still
            // runs on main.
            report = migrate(oldRoot, newRoot);
        } catch (const std::exception& e) {
            // The migrator itself never throws; whatever did, the move is over.
            ostrelLog("library: the move to " + newRoot.string() + " stopped: " + e.what());
        } catch (...) {
            ostrelLog("library: the move to " + newRoot.string() + " stopped");
        }
        // The guard drops the completion once the change is destroyed; `this` is used only through
        // that guard.
        main.post(life.guard([this, oldRoot, newRoot, report = std::move(report)]() mutable {
            migrationMoved(oldRoot, newRoot, std::move(report));
        }));
    });
}

void LibraryFolderChange::migrationMoved(const Path& oldRoot, const Path& newRoot, LibraryMigrator::Report report)
{
    ostrelLog(logLine(oldRoot, newRoot, report));
    // The index lists the old folders until the move is over.
    onWorkerThenMain(
        deps_.worker, deps_.main, life_.token(),
        [index = deps_.index, newRoot]() noexcept {
            try {
                index->setRoot(newRoot);
                index->rebuild();
            } catch (...) {
                ostrelLog("library: the index of " + newRoot.string()
                          + " was not rebuilt: " + describeException(std::current_exception()));
            }
        },
        [this, failed = std::move(report.failed)] {
            // Guarded again because refreshRecent may call `finish` later; migrationInFlight stays
            // true until it does.
            auto finish = life_.token().guard([this, failed] {
                deps_.migrationInFlight = false;
                if (!failed.empty())
                    presentMigrationFailures(failed);
            });
            if (deps_.refreshRecent)
                deps_.refreshRecent(std::move(finish));
            else
                finish();
        });
}

void LibraryFolderChange::present(LibraryAlert alert)
{
    if (deps_.presentAlert)
        deps_.presentAlert(alert);
}

void LibraryFolderChange::presentLibraryBusyAlert(LibraryBusy reason)
{
    const auto keys = libraryBusyKeys(reason);
    // Busy alerts take no format arguments; the keys come from the busy reason.
    present({std::string(keys.title), std::string(keys.body), {}});
}

void LibraryFolderChange::presentEditorsBusyAlert()
{
    present({"alert.libraryFolder.editors.title", "alert.libraryFolder.editors.body", {}});
}

void LibraryFolderChange::presentLibraryFolderUnusable(const Path& folder)
{
    // The folder is shown abbreviated against the stored home.
    present({"alert.libraryFolder.unusable.title", "alert.libraryFolder.unusable.body",
             {abbreviatingWithTilde(folder.string(), deps_.home.string())}});
}

void LibraryFolderChange::presentMigrationFailures(const std::vector<std::string>& failed)
{
    present({"alert.libraryMigration.title", "alert.libraryMigration.body", failureArguments(failed)});
}

} // namespace ostrel
