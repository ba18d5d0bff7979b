// The audio diagnostics window's content over AudioDiagnosticsModel: heading,
// verdict card, permissions, model packs, audio processes and detection
// statistics in a scrolling column. Shown: the model appears and ticks;
// hidden: the ticks stop. Every change of the model's state redraws it.
#pragma once

#include "OstrelApp/Observable.hpp"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class AudioDiagnosticsModel;
struct AudioDiagnosticsState;

class AudioDiagnosticsView : public QWidget {
public:
    explicit AudioDiagnosticsView(AudioDiagnosticsModel& model, QWidget* parent = nullptr);

    QPushButton* requestButton() const { return request_; }
    QPushButton* testButton() const { return test_; }
    QLabel* systemAudioResultLabel() const { return systemAudioResult_; }
    QToolButton* copyButton() const { return copy_; }
    // One child widget per holder row (or the empty text).
    QWidget* holdersBox() const { return holders_; }
    QLabel* verdictLabel() const { return verdictText_; }
    QLabel* detectorLabel() const { return detector_; }
    QLabel* edgeLabel() const { return edge_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render(const AudioDiagnosticsState& state);
    void renderHolders(const AudioDiagnosticsState& state);
    void renderModels(const AudioDiagnosticsState& state);

    AudioDiagnosticsModel& model_;
    QWidget* verdictCard_ = nullptr;
    QLabel* verdictIcon_ = nullptr;
    QLabel* verdictText_ = nullptr;
    QLabel* detector_ = nullptr;
    QLabel* edge_ = nullptr;
    QLabel* micStatus_ = nullptr;
    QPushButton* request_ = nullptr;
    QLabel* systemAudioResult_ = nullptr;
    QPushButton* test_ = nullptr;
    QWidget* models_ = nullptr;
    QWidget* holders_ = nullptr;
    QLabel* summary_ = nullptr;
    QToolButton* copy_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace ostrel
