/*
 * Derives the player bar's slider range, value, enabled state and time labels from a
 * TranscriptPlayer. It holds the scrub position between dragBegan and dragEnded, so the slider
 * follows the drag and a single seek happens on release.
 */
#include "OstrelApp/TranscriptEditor/PlayerBarState.hpp"

#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ostrel {

std::string PlayerBarState::timeLabel(double seconds)
{
    std::int64_t total = 0;
    if (std::isfinite(seconds) && seconds > 0)
        total = seconds >= 9.0e18 ? INT64_MAX : std::llround(seconds); // llround rounds halves away from zero
    char text[48];
    // Example: 3725 seconds gives "1:02:05".
    if (total < 3600)
        std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(total / 60), static_cast<int>(total % 60));
    else
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", total / 3600, static_cast<int>(total / 60 % 60),
                      static_cast<int>(total % 60));
    return text;
}

void PlayerBarState::dragBegan()
{
    scrubValue_ = player_.currentTime().get();
    scrubbing_ = true;
}

void PlayerBarState::dragMoved(double value) { scrubValue_ = value; }

void PlayerBarState::dragEnded()
{
    player_.seek(scrubValue_);
    scrubbing_ = false;
}

// The maximum is at least 1, so the slider has a range before the duration is known.
double PlayerBarState::sliderMaximum() const { return std::max(player_.duration().get(), 1.0); }

double PlayerBarState::sliderValue() const
{
    // The position is clamped to the maximum so the slider never goes past its end.
    return scrubbing_ ? scrubValue_ : std::min(player_.currentTime().get(), sliderMaximum());
}

bool PlayerBarState::isEnabled() const { return player_.duration().get() > 0; }

std::string PlayerBarState::positionLabel() const
{
    return timeLabel(scrubbing_ ? scrubValue_ : player_.currentTime().get());
}

std::string PlayerBarState::lengthLabel() const { return timeLabel(player_.duration().get()); }

} // namespace ostrel
