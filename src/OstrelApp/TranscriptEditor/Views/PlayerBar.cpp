/*
 * Builds the playback strip and keeps it in step with a TranscriptPlayer. PlayerBarState, built
 * from the same player, supplies the labels, the slider value and range, and whether a drag is in
 * progress. The slider's press, move and release signals feed dragBegan, dragMoved and dragEnded
 * on that state. The player's isPlaying, currentTime and duration observables each redraw only
 * their own part of the bar. The follow button and the shared followPlayback observable update
 * each other in both directions.
 */
#include "OstrelApp/TranscriptEditor/Views/PlayerBar.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/Views/EditorFonts.hpp"
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// The slider counts whole milliseconds, so seconds are clamped below at zero, scaled and rounded
// to the nearest: 2.3456 s becomes 2346.
int toMilliseconds(double seconds) { return int(std::lround(std::clamp(seconds, 0.0, 1e9) * 1000.0)); }

// A click on the groove jumps there and starts a drag, as on the handle.
class JumpingSliderStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        // Answering LeftButton for this hint makes a left click set the value at the click point,
        // instead of stepping a page towards it.
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

QLabel* timeLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    EditorFonts::makeSecondaryCaption(*label, true);
    return label;
}

} // namespace

PlayerBar::PlayerBar(TranscriptPlayer& player, Observable<bool>& followPlayback, QWidget* parent)
    : QWidget(parent), player_(player), state_(player)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);

    play_ = new QToolButton(this);
    play_->setFocusPolicy(Qt::NoFocus);
    play_->setIconSize(QSize(16, 16));
    manuscriptGlassButton(*play_, false);
    connect(play_, &QToolButton::clicked, this, [this] { player_.playPause(); });

    position_ = timeLabel(this);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setFocusPolicy(Qt::NoFocus);
    // The style is parented to the slider so that it is deleted along with the slider.
    auto* style = new JumpingSliderStyle;
    style->setParent(slider_);
    slider_->setStyle(style);
    slider_->setTracking(true);
    // The position is set before the press is reported (a groove click), so
    // the drag starts from the slider's own position, not the player's.
    connect(slider_, &QSlider::sliderPressed, this, [this] {
        state_.dragBegan();
        state_.dragMoved(slider_->sliderPosition() / 1000.0);
        showPosition();
    });
    connect(slider_, &QSlider::sliderMoved, this, [this](int ms) {
        state_.dragMoved(ms / 1000.0);
        showPosition();
    });
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        state_.dragEnded();
        showPosition();
    });

    length_ = timeLabel(this);

    follow_ = new QToolButton(this);
    follow_->setFocusPolicy(Qt::NoFocus);
    follow_->setCheckable(true);
    follow_->setAutoRaise(true); // borderless
    follow_->setIcon(SymbolIcon::make(QStringLiteral("text.line.first.and.arrowtriangle.forward"),
                                      palette().color(QPalette::WindowText)));
    follow_->setToolTip(uiText("editor.followPlayback"));
    follow_->setAccessibleName(follow_->toolTip());
    // Captures followPlayback by reference, so the observable must outlive this bar.
    connect(follow_, &QToolButton::toggled, this, [&followPlayback](bool on) { followPlayback.set(on); });

    row->addWidget(play_);
    row->addWidget(position_);
    row->addWidget(slider_, 1);
    row->addWidget(length_);
    row->addWidget(follow_);

    // Each report redraws only its own part; the argument is ignored and the current value is read
    // again.
    playing_ = player_.isPlaying().observe([this](bool) { showPlaying(); });
    time_ = player_.currentTime().observe([this](double) { showPosition(); });
    duration_ = player_.duration().observe([this](double) { showDuration(); });
    following_ = followPlayback.observe([this](bool on) {
        // Blocking the button's signals keeps toggled from writing the same value back into
        // followPlayback.
        const QSignalBlocker blocker(follow_);
        follow_->setChecked(on);
    });
    // Initial render; showDuration ends by calling showPosition, so the position label and slider
    // are filled in as well.
    follow_->setChecked(followPlayback.get());
    showPlaying();
    showDuration();
}

void PlayerBar::showPlaying()
{
    const bool playing = player_.isPlaying().get();
    play_->setIcon(SymbolIcon::make(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
                                    palette().color(QPalette::WindowText)));
    play_->setToolTip(uiText(playing ? "editor.pause" : "editor.play"));
    play_->setAccessibleName(play_->toolTip());
}

void PlayerBar::showPosition()
{
    position_->setText(QString::fromStdString(state_.positionLabel()));
    // While dragging the slider is the user's; reports do not move it.
    if (!state_.isScrubbing()) {
        // Blocked so that this setValue, made by the code, does not reach the slider's signal
        // handlers.
        const QSignalBlocker blocker(slider_);
        slider_->setValue(toMilliseconds(state_.sliderValue()));
    }
}

void PlayerBar::showDuration()
{
    {
        // setRange may clamp the current value; the blocker hides that change, and showPosition
        // below puts the value right within the new range.
        const QSignalBlocker blocker(slider_);
        slider_->setRange(0, toMilliseconds(state_.sliderMaximum()));
    }
    // isEnabled comes from the state, so the slider turns off when PlayerBarState says there is
    // nothing to seek.
    slider_->setEnabled(state_.isEnabled());
    length_->setText(QString::fromStdString(state_.lengthLabel()));
    showPosition();
}

} // namespace ostrel
