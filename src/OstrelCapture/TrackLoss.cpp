/*
 * Turns a caught exception into a TrackLoss. The message is always kept, and an errno is recovered
 * from a system error code or from the status carried by a recorder, media or mixdown error.
 */
#include "OstrelCapture/TrackLoss.hpp"

#include "OstrelCapture/AudioMixdown.hpp"
#include "OstrelCapture/IsolatedAudioRecorder.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"

#include <system_error>

namespace ostrel {

int TrackLoss::errorOfStatus(int status)
{
    // The library's own codes are tags far below any negated errno.
    constexpr int lastErrno = 4095;
    // Only a negated errno maps back. For example, -2 gives 2, while 0, any positive status and
    // -5000 all give 0.
    return status < 0 && status >= -lastErrno ? -status : 0;
}

TrackLoss TrackLoss::of(const std::exception& error)
{
    int number = 0;
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = system->code().category();
        // Codes from any other category are not errno values, so the number stays 0.
        if (category == std::generic_category() || category == std::system_category())
            number = system->code().value();
    } else if (const auto* recorder = dynamic_cast<const IsolatedAudioRecorder::RecorderError*>(&error)) {
        number = errorOfStatus(recorder->status());
    } else if (const auto* media = dynamic_cast<const MediaError*>(&error)) {
        number = errorOfStatus(media->status());
    } else if (const auto* mixdown = dynamic_cast<const AudioMixdown::MixdownError*>(&error)) {
        number = errorOfStatus(mixdown->status());
    }
    return {error.what(), number};
}

} // namespace ostrel
