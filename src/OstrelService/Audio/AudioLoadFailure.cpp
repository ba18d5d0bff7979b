/*
 * Turns a loader's MediaError into the job's OstrelError by its cause. The five decoding causes
 * become audioUnreadable with their reason and the loader's text. A missing file, a failed read
 * and memory take errors of their own.
 */
#include "OstrelService/Audio/AudioLoadFailure.hpp"

#include "OstrelPlatform/Media/MediaError.hpp"

namespace ostrel::AudioLoadFailure {

OstrelError error(const MediaError& failure)
{
    using Cause = MediaError::Cause;
    using Why = OstrelError::Unreadable;
    const std::string detail = failure.what();
    switch (failure.cause()) {
    case Cause::notMedia: return OstrelError::audioUnreadable(Why::notAudio, detail);
    case Cause::empty: return OstrelError::audioUnreadable(Why::empty, detail);
    case Cause::noAudio: return OstrelError::audioUnreadable(Why::noAudioTrack, detail);
    case Cause::unsupported: return OstrelError::audioUnreadable(Why::unsupported, detail);
    case Cause::damaged: return OstrelError::audioUnreadable(Why::damaged, detail);
    // The missing-source and out-of-memory errors carry none of the loader's text.
    case Cause::missing: return OstrelError::sourceMissing();
    case Cause::readFailed: return OstrelError::sourceUnreadable(detail);
    case Cause::outOfMemory: return OstrelError::transcriptionOOM();
    case Cause::other: break;
    }
    // Anything else the loaders report is still a file they could not decode.
    return OstrelError::audioUnreadable(detail);
}

} // namespace ostrel::AudioLoadFailure
