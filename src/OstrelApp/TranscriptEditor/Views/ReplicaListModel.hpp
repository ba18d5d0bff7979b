// The editor model's replicas as a Qt list model. A document change reaches
// the view as dataChanged for the rows that differ, never as a reset, so the
// scroll position and the open editor survive commits, clears, renames and
// undo; only a change in the number of replicas (a reload) resets.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/TranscriptEditor/SharedTranscript.hpp"

#include <QAbstractListModel>

namespace ostrel {

class TranscriptEditorModel;

class ReplicaListModel final : public QAbstractListModel {
public:
    enum Role { IdRole = Qt::UserRole + 1, TimecodeRole, SpeakerRole, TextRole };

    explicit ReplicaListModel(TranscriptEditorModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const SharedTranscript::Replica* replicaAt(int row) const;
    // The row of a replica id, or -1.
    int rowOf(std::int64_t id) const;

private:
    void documentChanged(const SharedTranscript& now);

    TranscriptEditorModel& model_;
    SharedTranscript shown_;
    Subscription document_;
};

} // namespace ostrel
