// The model behind one transcript editor window: the parsed transcript, one
// replica open for editing as styled runs, the dirty flag, commit-level undo,
// speaker renames, saves and the session's player. Main thread only.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/TranscriptEditor/SharedTranscript.hpp"
#include "OstrelApp/TranscriptEditor/StyledText.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class Executor;
class TranscriptPlayer;
class UndoManager;

class TranscriptEditorModel {
public:
    using PlayerFactory = std::function<std::unique_ptr<TranscriptPlayer>(const std::filesystem::path& audio)>;
    using ReplicaID = std::int64_t;

    // Reads the transcript, then builds the player when there is audio and a
    // factory. A missing file opens as an empty document; one that exists but
    // cannot be read (oversized, not a regular file, not UTF-8, unreadable)
    // opens empty and read-only, with loadError saying why.
    TranscriptEditorModel(std::filesystem::path sessionFolder, std::filesystem::path transcriptFile,
                          std::optional<std::filesystem::path> audioFile, const PlayerFactory& makePlayer,
                          Executor& main);
    ~TranscriptEditorModel();
    TranscriptEditorModel(const TranscriptEditorModel&) = delete;
    TranscriptEditorModel& operator=(const TranscriptEditorModel&) = delete;

    const std::filesystem::path& sessionFolder() const { return sessionFolder_; }
    const std::filesystem::path& transcriptFile() const { return transcriptFile_; }
    TranscriptPlayer* player() const { return player_.get(); }

    // Views read and observe these; they change them only through the
    // operations and setters below.
    const Observable<SharedTranscript>& document() const { return document_; }
    Observable<SharedTranscript>& document() { return document_; }
    const Observable<bool>& isDirty() const { return isDirty_; }
    Observable<bool>& isDirty() { return isDirty_; }
    std::function<void(bool)> onDirtyChanged;
    const Observable<std::optional<ReplicaID>>& editingReplicaID() const { return editingReplicaID_; }
    Observable<std::optional<ReplicaID>>& editingReplicaID() { return editingReplicaID_; }
    const Observable<StyledText>& editingText() const { return editingText_; }
    Observable<StyledText>& editingText() { return editingText_; }
    const Observable<TextSelection>& editingSelection() const { return editingSelection_; }
    Observable<TextSelection>& editingSelection() { return editingSelection_; }
    const Observable<bool>& followPlayback() const { return followPlayback_; }
    Observable<bool>& followPlayback() { return followPlayback_; }
    const Observable<std::optional<std::string>>& saveErrorMessage() const { return saveErrorMessage_; }
    Observable<std::optional<std::string>>& saveErrorMessage() { return saveErrorMessage_; }
    // Why the file did not open; while set, save() writes nothing.
    const Observable<std::optional<std::string>>& loadError() const { return loadError_; }
    Observable<std::optional<std::string>>& loadError() { return loadError_; }
    const Observable<bool>& allSelected() const { return allSelected_; }
    Observable<bool>& allSelected() { return allSelected_; }

    // The window owns the undo manager; the model only registers with it.
    void setUndoManager(std::weak_ptr<UndoManager> undoManager) { undoManager_ = std::move(undoManager); }

    // Bindings of the views.
    void setEditingText(StyledText text) { editingText_.set(std::move(text)); }
    void setEditingSelection(TextSelection selection) { editingSelection_.set(std::move(selection)); }
    void setFollowPlayback(bool follow) { followPlayback_.set(follow); }
    void setAllSelected(bool selected) { allSelected_.set(selected); }
    void clearSaveErrorMessage() { saveErrorMessage_.set(std::nullopt); }

    std::string title() const;
    std::string subtitle() const;
    // The title with "/" → "-" and ":" → ".", plus ".md"; "transcript.md" when empty.
    std::string suggestedFileName() const;
    std::optional<ReplicaID> currentReplicaID() const;
    std::optional<ReplicaID> adjacentReplicaID(int step) const;
    // The serialised document with the open edit in it; changes nothing.
    std::string exportText() const;

    // False when no replica has this id.
    bool beginEditing(ReplicaID id);
    void commitEditing();
    // Esc: ends the edit without committing it.
    void discardEdit();
    void toggleBoldInSelection();
    bool clearReplica(ReplicaID id);
    TranscriptDocument::RenameOutcome renameSpeaker(std::string_view from, std::string_view to);
    // True when the file was written; otherwise saveErrorMessage says why.
    // Refused while loadError is set.
    bool save();

    struct SaveAsRequest {
        std::string suggestedName;
        std::string text;
        // Where the dialog starts: the session's folder, else the nearest
        // folder above it that still exists (the library).
        std::filesystem::path folder;
    };
    // Commits, then takes the text to write now, before any dialog opens.
    SaveAsRequest beginSaveAs();
    // Writes a copy (a new file 0600, an existing one keeps its mode). A
    // failure reaches saveErrorMessage through the main executor, and is
    // dropped if the model is gone by then.
    bool writeCopy(const std::filesystem::path& target, const std::string& text);
    // False when dirty, editing or the file cannot be read. A reload that
    // reads the file clears loadError.
    bool reloadFromDiskIfClean();

    // The stored form of an edited text: every line end becomes LF, and a
    // line that would read back as a replica line or a speaker gets a space.
    static std::string storedText(std::string text, bool hasSpeaker);

private:
    void setDirty(bool dirty);
    void mutateDocument(const std::function<void(SharedTranscript&)>& change);
    void registerUndo(SharedTranscript snapshot);
    std::string editedMarkdown() const;

    const std::filesystem::path sessionFolder_;
    const std::filesystem::path transcriptFile_;
    Executor& main_;
    std::weak_ptr<UndoManager> undoManager_;
    // Deferred work and undo actions hold this weakly.
    std::shared_ptr<char> alive_ = std::make_shared<char>();

    Observable<SharedTranscript> document_;
    Observable<bool> isDirty_{false};
    Observable<std::optional<ReplicaID>> editingReplicaID_;
    Observable<StyledText> editingText_;
    Observable<TextSelection> editingSelection_;
    Observable<bool> followPlayback_{true};
    Observable<std::optional<std::string>> saveErrorMessage_;
    Observable<std::optional<std::string>> loadError_;
    Observable<bool> allSelected_{false};
    std::unique_ptr<TranscriptPlayer> player_;
};

} // namespace ostrel
