// The replica list's window-wide behaviour without widgets: which shortcuts
// are on, moving the edit up and down, Esc, select/copy all, the commit when
// keyboard focus leaves a replica editor, and when the list scrolls (to
// centre the playing replica, or just enough to show the edited one).
// Main thread only.
#pragma once

#include "OstrelApp/Observable.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class Executor;
class TranscriptEditorModel;

class ReplicaListLogic {
public:
    using ReplicaID = std::int64_t;

    struct Shortcuts {
        bool editNext = true;     // Ctrl+Down
        bool editPrevious = true; // Ctrl+Up
        bool selectAll = false;   // Ctrl+A
        bool copyAll = false;     // Ctrl+C
        bool escape = false;
        bool operator==(const Shortcuts&) const = default;
    };
    static Shortcuts shortcuts(bool editing, std::size_t replicaCount, bool allSelected);

    // Commit on focus loss: only a move from a replica editor to no replica editor.
    static bool commitsOnFocusChange(std::optional<ReplicaID> from, std::optional<ReplicaID> to);

    struct ScrollRequest {
        enum class Anchor { centre, nearest };
        ReplicaID id = 0;
        Anchor anchor = Anchor::nearest;
        int durationMs = 0;
        bool operator==(const ScrollRequest&) const = default;
    };
    static constexpr int followPlaybackMs = 200;
    static constexpr int followEditMs = 150;

    ReplicaListLogic(TranscriptEditorModel& model, Executor& main);
    ~ReplicaListLogic();
    ReplicaListLogic(const ReplicaListLogic&) = delete;
    ReplicaListLogic& operator=(const ReplicaListLogic&) = delete;

    TranscriptEditorModel& model() const { return model_; }
    Shortcuts shortcuts() const;

    // The replica whose editor has keyboard focus. The view reports focus
    // here; a change from an id to none commits the edit.
    const Observable<std::optional<ReplicaID>>& focusedReplica() const { return focusedReplica_; }
    void setFocusedReplica(std::optional<ReplicaID> id);

    // None while paused or without a player; else the model's current replica.
    std::optional<ReplicaID> playingReplicaID() const;

    // Ctrl+Down / Ctrl+Up. False when there is nothing there (the edit stays open).
    bool editAdjacent(int step);
    // A click on a row's text: opens it, focus follows a main-loop turn later.
    bool startEditing(ReplicaID id);
    // Esc: discards an open edit (focus then finds nothing to commit), else unselects.
    void escape();
    // Ctrl+A when enabled.
    void selectAll();
    // Ctrl+C: the file text while all is selected and nothing is edited.
    std::optional<std::string> copyAllText() const;

    // Where the view scrolls; called for changes only, never for the initial values.
    std::function<void(const ScrollRequest&)> onScroll;
    // The playing replica moved (old, new): the view repaints those two rows.
    std::function<void(std::optional<ReplicaID>, std::optional<ReplicaID>)> onPlayingChanged;
    // Focus should move to this replica's editor (posted after beginEditing).
    std::function<void(ReplicaID)> onFocusRequested;

private:
    void refreshPlaying();
    void focusLater(ReplicaID id);

    TranscriptEditorModel& model_;
    Executor& main_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    Observable<std::optional<ReplicaID>> focusedReplica_;
    std::optional<ReplicaID> playing_;
    Subscription editing_;
    Subscription isPlaying_;
    Subscription position_;
    Subscription document_;
};

} // namespace ostrel
