// The decisions behind one editor window: its title and unsaved mark follow
// the model, it owns the window's undo manager, places itself when shown,
// guards closing with the unsaved-changes sheet and, on close, stops the
// player and tells its owner once. Main thread only.
#pragma once

#include "OstrelApp/TranscriptEditor/EditorWindow.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class TranscriptEditorModel;
class UndoManager;

class TranscriptEditorWindowController : public std::enable_shared_from_this<TranscriptEditorWindowController> {
public:
    using SubtitleProvider = std::function<std::optional<std::string>()>;
    using WindowFactory = std::function<std::unique_ptr<EditorWindow>(TranscriptEditorWindowController&)>;

    // Builds the window through the factory (hidden) and wires it to the model.
    static std::shared_ptr<TranscriptEditorWindowController> create(std::shared_ptr<TranscriptEditorModel> model,
                                                                    SubtitleProvider subtitleProvider,
                                                                    std::function<void()> onClose,
                                                                    const WindowFactory& makeWindow);
    ~TranscriptEditorWindowController();
    TranscriptEditorWindowController(const TranscriptEditorWindowController&) = delete;
    TranscriptEditorWindowController& operator=(const TranscriptEditorWindowController&) = delete;

    TranscriptEditorModel& model() const { return *model_; }
    const std::shared_ptr<TranscriptEditorModel>& sharedModel() const { return model_; }
    UndoManager& undoManager() const { return *undoManager_; }
    EditorWindow& window() const { return *window_; }
    bool closeApproved() const { return closeApproved_; }
    // The model's title, then " — " and the provider's subtitle when there is one.
    std::string windowTitle() const;

    // min(index, 8) × 28: how far the index-th editor stands right of and below centre.
    static int cascadeOffset(int index);
    void show(int cascadeIndex);
    // Reloads a clean model, then refreshes title and subtitle either way.
    void reloadFromDiskIfClean();

    // The window's close request: true when clean, approved or nothing is
    // open; otherwise opens the sheet (once) and answers false.
    bool windowShouldClose();
    // Every accepted close: tears the player down, then calls onClose once.
    // onClose may drop the controller; nothing here runs after it.
    void windowWillClose();

    // The quit guard's step: done(true) at once when there is no unsaved
    // work or the close is approved; otherwise brings the window forward and
    // asks. Save (written) or Discard approve the close and give true; a
    // failed save, Cancel or a sheet already open give false.
    void confirmUnsavedWork(std::function<void(bool)> done);

    bool hasUnsavedWork() const;
    bool isAsking() const { return asking_; }

private:
    TranscriptEditorWindowController(std::shared_ptr<TranscriptEditorModel> model, SubtitleProvider subtitleProvider,
                                     std::function<void()> onClose);
    // The sheet; `decided(approved)` runs after Save or Discard was applied.
    void ask(std::function<void(bool)> decided);
    void refreshTitle();

    std::shared_ptr<TranscriptEditorModel> model_;
    std::shared_ptr<UndoManager> undoManager_;
    std::unique_ptr<EditorWindow> window_;
    std::function<void()> onClose_;
    SubtitleProvider subtitleProvider_;
    bool closeApproved_ = false;
    bool closed_ = false;
    bool asking_ = false;
};

} // namespace ostrel
