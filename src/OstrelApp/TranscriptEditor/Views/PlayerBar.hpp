// The strip under the replica list: play/pause, position, a slider that
// seeks once when released, length, and the follow-playback switch. No
// control takes keyboard focus, so a click never ends the replica edit.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/TranscriptEditor/PlayerBarState.hpp"

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace ostrel {

class TranscriptPlayer;

class PlayerBar : public QWidget {
public:
    PlayerBar(TranscriptPlayer& player, Observable<bool>& followPlayback, QWidget* parent = nullptr);

    QToolButton* playButton() const { return play_; }
    QSlider* slider() const { return slider_; }
    QLabel* positionLabel() const { return position_; }
    QLabel* lengthLabel() const { return length_; }
    QToolButton* followButton() const { return follow_; }

private:
    void showPlaying();
    void showPosition();
    void showDuration();

    TranscriptPlayer& player_;
    PlayerBarState state_;
    QToolButton* play_;
    QLabel* position_;
    QSlider* slider_;
    QLabel* length_;
    QToolButton* follow_;
    Subscription playing_;
    Subscription time_;
    Subscription duration_;
    Subscription following_;
};

} // namespace ostrel
