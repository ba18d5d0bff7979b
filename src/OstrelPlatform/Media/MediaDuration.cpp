/*
 * Reads a file's length through openLocalInput without decoding. It prefers the container's
 * overall duration, given in AV_TIME_BASE units, and otherwise uses the first audio stream that
 * states a duration, in that stream's own time base. An exception, a missing length or a
 * non-positive one gives 0.
 */
#include "OstrelPlatform/Media/MediaDuration.hpp"

#include "OstrelPlatform/Media/FFmpegSupport.hpp"

#include <cmath>

namespace ostrel::MediaDuration {

namespace {

double positiveOrZero(double value) { return std::isfinite(value) && value > 0 ? value : 0.0; }

} // namespace

double seconds(const std::filesystem::path& path) noexcept
{
    try {
        // Local regular files only, and FFmpeg's default probe limits.
        const media::InputPtr input = media::openLocalInput(path);
        if (input->duration != AV_NOPTS_VALUE)
            return positiveOrZero(double(input->duration) / AV_TIME_BASE);
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            // For example, a stream duration of 90000 at a 1/90000 time base gives 1.0 s. Streams
            // of other types are passed over even when they state a length.
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->duration != AV_NOPTS_VALUE)
                return positiveOrZero(double(stream->duration) * av_q2d(stream->time_base));
        }
    } catch (...) {
    }
    return 0.0;
}

} // namespace ostrel::MediaDuration
