// Applies the library folder the user has just stored: refuses the change
// while the library is busy, while an editor holds unsaved work or when the
// new folder cannot be written (each time putting the current root back into
// the settings), otherwise switches the coordinator to the new root at once
// and moves the session folders there in the background. The move runs on
// its own executor, the index re-root and rebuild on the library worker;
// everything else runs on the main executor. The coordinator's flag
// `migrationInFlight` is the only record of a running move.
#pragma once

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/AppStringFormatter.hpp"
#include "OstrelApp/LibraryBusy.hpp"
#include "OstrelCore/Concurrency/Liveness.hpp"
#include "OstrelCore/Library/LibraryMigrator.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class Executor;
class LibraryIndex;
class SettingsStoring;
class TranscriptEditorWindowController;

// A modal warning: title key, informative key and the informative text's arguments.
struct LibraryAlert {
    std::string messageKey;
    std::string informativeKey;
    // Fill both texts: a count among them picks the plural form of each.
    std::vector<AppFormatArgument> arguments;
    std::string buttonKey = "alert.done";
    bool operator==(const LibraryAlert&) const = default;
};

class LibraryFolderChange {
public:
    using Path = std::filesystem::path;

    static constexpr std::size_t namesInFailureAlert = 5;

    // An open transcript editor as the change sees it.
    struct OpenEditor {
        std::function<bool()> isDirty;
        std::function<bool()> isEditingReplica;
        // A plain close, without the unsaved-changes question; the editor
        // leaves the registry as it closes.
        std::function<void()> close;
    };

    struct Dependencies {
        Executor& main;
        Executor& worker; // the index's re-root and rebuild
        Executor& mover;  // the move itself, possibly long
        SettingsStoring& store;
        std::shared_ptr<LibraryIndex> index;
        Path home;               // "~" in the stored folder, and in the unusable alert
        Path defaultLibraryRoot; // without a stored folder
        std::function<Path()> libraryRoot;
        std::function<void(const Path&)> setLibraryRoot;
        bool& migrationInFlight;
        // What the application is doing (AppActivity): its batch and its status.
        std::function<bool()> batchUnfinished;
        std::function<AppStatus()> activityStatus;
        // Sessions wait for the service to be sent again (ResendScheduler):
        // they are sent from the root they lie in (unset: none).
        std::function<bool()> sessionsWaitForService = nullptr;
        // A resumption pass or a re-transcription is under way
        // (SessionResender::busy): it sends folders of the root it read,
        // also while no job of it is in the batch (unset: never).
        std::function<bool()> sessionsBeingResent = nullptr;
        // Of those, a resumption pass: the sessions left pending at the last
        // quit are sent again (SessionResender::resumptionRunning; unset: never).
        std::function<bool()> resumingSessions = nullptr;
        // The open editors in the registry's order (unset: none).
        std::function<std::vector<OpenEditor>()> openEditors = nullptr;
        // Reloads the menu's recent rows, then calls `done` on main.
        std::function<void(std::function<void()> done)> refreshRecent;
        std::function<void(const LibraryAlert&)> presentAlert;
        // Unset: LibraryMigrator::migrate with the real file system.
        std::function<LibraryMigrator::Report(const Path& from, const Path& to)> migrate = nullptr;
        // Unset: isUsableFolder.
        std::function<bool(const Path&)> isWritable = nullptr;
    };

    explicit LibraryFolderChange(Dependencies dependencies);
    ~LibraryFolderChange();
    LibraryFolderChange(const LibraryFolderChange&) = delete;
    LibraryFolderChange& operator=(const LibraryFolderChange&) = delete;

    // Why the library cannot change now, nothing when it can: a running
    // move; a recording (pre-roll, recording, wind-down); a resumption pass;
    // transcriptions (an unfinished batch, a re-transcription, sessions that
    // wait for the service, or a status other than idle or error). The first
    // that holds, in that order.
    std::optional<LibraryBusy> libraryBusy() const;
    bool libraryChangeBlocked() const { return libraryBusy().has_value(); }
    // The stored folder applied; true when it is (now) the library root. The
    // caller has already stored it.
    bool applyLibraryFolderChange();

    void presentLibraryBusyAlert(LibraryBusy reason);
    void presentEditorsBusyAlert();
    void presentLibraryFolderUnusable(const Path& folder);
    void presentMigrationFailures(const std::vector<std::string>& failed);

    // The editor registry (TranscriptAccess::transcriptEditors) as the change sees it.
    static std::vector<OpenEditor> openEditorsOf(
        const std::map<std::string, std::shared_ptr<TranscriptEditorWindowController>>& editors);

    // A folder the library can live in: a directory this process may write to.
    static bool isUsableFolder(const Path& folder);
    // The migration alert's arguments: the count, then the first five names joined by line feeds.
    static std::vector<AppFormatArgument> failureArguments(const std::vector<std::string>& failed);
    // "library: root change OLD -> NEW, moved=N failed=M".
    static std::string logLine(const Path& oldRoot, const Path& newRoot, const LibraryMigrator::Report& report);

private:
    // The stored folder becomes the old root's full path again.
    void revert(const Path& oldRoot);
    void startMigration(const Path& oldRoot, const Path& newRoot);
    void migrationMoved(const Path& oldRoot, const Path& newRoot, LibraryMigrator::Report report);
    void present(LibraryAlert alert);

    Dependencies deps_;
    Liveness life_;
};

} // namespace ostrel
