/*
 * Watches the model's editing replica, the player's playing state and position, and the document,
 * and turns their changes into scroll requests and playing-row updates through the public
 * callbacks. The subscriptions are members, so they end with this object. An edit started here
 * gets keyboard focus one main-loop turn later, guarded by the alive_ token so that a posted task
 * running after destruction does nothing.
 */
#include "OstrelApp/TranscriptEditor/ReplicaListLogic.hpp"

#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"

namespace ostrel {

// Editing turns off Ctrl+A and Ctrl+C; Esc is live while editing or while all is selected; the
// edit-next and edit-previous flags keep their default of true.
ReplicaListLogic::Shortcuts ReplicaListLogic::shortcuts(bool editing, std::size_t replicaCount, bool allSelected)
{
    Shortcuts s;
    s.selectAll = !editing && replicaCount > 0;
    s.copyAll = allSelected && !editing;
    s.escape = editing || allSelected;
    return s;
}

bool ReplicaListLogic::commitsOnFocusChange(std::optional<ReplicaID> from, std::optional<ReplicaID> to)
{
    return from.has_value() && !to.has_value();
}

ReplicaListLogic::ReplicaListLogic(TranscriptEditorModel& model, Executor& main) : model_(model), main_(main)
{
    // Seeded before subscribing, so later refreshes report only real changes.
    playing_ = playingReplicaID();
    editing_ = model_.editingReplicaID().observe([this](const std::optional<ReplicaID>& id) {
        if (id && onScroll)
            onScroll({*id, ScrollRequest::Anchor::nearest, followEditMs});
    });
    // Without a player only the document is watched, and playingReplicaID stays none.
    if (auto* player = model_.player()) {
        isPlaying_ = player->isPlaying().observe([this](bool) { refreshPlaying(); });
        position_ = player->currentTime().observe([this](double) { refreshPlaying(); });
    }
    document_ = model_.document().observe([this](const auto&) { refreshPlaying(); });
}

ReplicaListLogic::~ReplicaListLogic() = default;

ReplicaListLogic::Shortcuts ReplicaListLogic::shortcuts() const
{
    return shortcuts(model_.editingReplicaID().get().has_value(), model_.document().get().replicaCount(),
                     model_.allSelected().get());
}

void ReplicaListLogic::setFocusedReplica(std::optional<ReplicaID> id)
{
    const auto before = focusedReplica_.get();
    if (!focusedReplica_.set(id))
        return;
    // The commit rule runs only when set reports a change.
    if (commitsOnFocusChange(before, id))
        model_.commitEditing();
}

std::optional<ReplicaListLogic::ReplicaID> ReplicaListLogic::playingReplicaID() const
{
    const auto* player = model_.player();
    if (!player || !player->isPlaying().get())
        return std::nullopt;
    return model_.currentReplicaID();
}

void ReplicaListLogic::refreshPlaying()
{
    const auto now = playingReplicaID();
    // Position reports that leave the playing replica unchanged produce no callback and no scroll.
    if (now == playing_)
        return;
    const auto before = playing_;
    playing_ = now;
    if (onPlayingChanged)
        onPlayingChanged(before, now);
    // Following is read at the moment of the change; turning it on scrolls nothing.
    if (now && model_.followPlayback().get() && onScroll)
        onScroll({*now, ScrollRequest::Anchor::centre, followPlaybackMs});
}

bool ReplicaListLogic::editAdjacent(int step)
{
    const auto id = model_.adjacentReplicaID(step);
    // The adjacent id must still be in the document; otherwise nothing changes and the current
    // edit stays open.
    if (!id || !model_.document().get().indexOf(*id))
        return false;
    return startEditing(*id);
}

bool ReplicaListLogic::startEditing(ReplicaID id)
{
    // If the model refuses the edit, no focus task is posted.
    if (!model_.beginEditing(id))
        return false;
    focusLater(id);
    return true;
}

void ReplicaListLogic::focusLater(ReplicaID id)
{
    // The row has its editor only after this turn; focus moves on the next.
    main_.post([this, token = std::weak_ptr<char>(alive_), id] {
        // The task does nothing if this object is gone or the edit has moved to another replica in
        // the meantime.
        if (!token.lock() || model_.editingReplicaID().get() != id)
            return;
        if (onFocusRequested)
            onFocusRequested(id);
        // Recording focus here makes a later move to no replica commit this edit.
        setFocusedReplica(id);
    });
}

void ReplicaListLogic::escape()
{
    if (model_.editingReplicaID().get()) {
        // The edit is gone before focus leaves, so nothing is committed.
        model_.discardEdit();
        setFocusedReplica(std::nullopt);
    } else {
        model_.setAllSelected(false);
    }
}

void ReplicaListLogic::selectAll()
{
    // Uses the same enabling rule as the shortcuts, so a keystroke that slips through does
    // nothing.
    if (shortcuts().selectAll)
        model_.setAllSelected(true);
}

std::optional<std::string> ReplicaListLogic::copyAllText() const
{
    // Outside the copy-all state the caller gets nullopt and copies nothing.
    if (!shortcuts().copyAll)
        return std::nullopt;
    return model_.exportText();
}

} // namespace ostrel
