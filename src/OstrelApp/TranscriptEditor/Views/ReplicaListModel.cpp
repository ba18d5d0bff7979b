/*
 * Turns the editor model's document into a Qt list model. It keeps its own copy of the shown
 * transcript and answers row counts and per-role data from that copy. On each document change it
 * either resets, when the replica count differs, or emits dataChanged for each row whose replica
 * differs. The view reads only this copy, so what it shows always matches the last change the
 * model signalled.
 */
#include "OstrelApp/TranscriptEditor/Views/ReplicaListModel.hpp"

#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"

namespace ostrel {

ReplicaListModel::ReplicaListModel(TranscriptEditorModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model), shown_(model.document().get())
{
    // shown_ is taken from the current document before subscribing, so the first notification
    // compares against a real state.
    document_ = model_.document().observe([this](const SharedTranscript& now) { documentChanged(now); });
}

int ReplicaListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children: only the invalid root index has rows.
    return parent.isValid() ? 0 : static_cast<int>(shown_.replicaCount());
}

const SharedTranscript::Replica* ReplicaListModel::replicaAt(int row) const
{
    // Negative and out-of-range rows give null instead of failing; data() depends on this for
    // stale indexes.
    if (row < 0 || static_cast<std::size_t>(row) >= shown_.replicaCount())
        return nullptr;
    return &shown_.replica(static_cast<std::size_t>(row));
}

int ReplicaListModel::rowOf(std::int64_t id) const
{
    const auto index = shown_.indexOf(id);
    return index ? static_cast<int>(*index) : -1;
}

QVariant ReplicaListModel::data(const QModelIndex& index, int role) const
{
    const auto* replica = index.isValid() ? replicaAt(index.row()) : nullptr;
    if (!replica)
        return {};
    switch (role) {
    case IdRole: return QVariant::fromValue<qlonglong>(replica->id);
    case TimecodeRole: return QString::fromStdString(replica->timecode);
    case SpeakerRole: return replica->speaker ? QVariant(QString::fromStdString(*replica->speaker)) : QVariant();
    case Qt::DisplayRole:
    case TextRole: return QString::fromStdString(replica->text);
    default: return {};
    }
}

void ReplicaListModel::documentChanged(const SharedTranscript& now)
{
    // Moving the old copy out keeps it for the comparison below while shown_ takes the new
    // document.
    const SharedTranscript before = std::move(shown_);
    // A different count means rows were added or removed, so index i no longer names the same
    // replica. For example, going from 10 to 11 replicas resets the whole model.
    if (before.replicaCount() != now.replicaCount()) {
        beginResetModel();
        shown_ = now;
        endResetModel();
        return;
    }
    shown_ = now;
    // Unchanged replicas share their storage, so most rows compare by address.
    for (std::size_t i = 0; i < now.replicaCount(); ++i) {
        const auto& a = before.replica(i);
        const auto& b = now.replica(i);
        // The address test skips the value comparison for storage the two documents share; only
        // rows that differ by value go on.
        if (&a == &b || a == b)
            continue;
        // Each changed row gets its own signal, even when changed rows are adjacent.
        emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
}

} // namespace ostrel
