#include "OstrelCapture/AudioMixdown.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Media/AacFileWriter.hpp"
#include "OstrelPlatform/Media/AudioFileReader.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"
#include "OstrelPlatform/Media/MonoResampler.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace ostrel::AudioMixdown {
namespace {

std::string describe(MixdownError::Case kind, const std::filesystem::path& track)
{
    switch (kind) {
    case MixdownError::Case::readFailed: return "Failed to read audio track: " + track.filename().string();
    case MixdownError::Case::formatCreationFailed: return "Failed to build the stereo output format";
    case MixdownError::Case::bufferCreationFailed: return "Failed to allocate the stereo mix buffer";
    case MixdownError::Case::writeFailed: return "Failed to write the merged stereo file";
    }
    return {};
}

// The merged file could not be written: why goes to the log, and its status
// along, so that the user hears the reason in the interface's words.
MixdownError writeFailed(const MediaError& failure)
{
    ostrelLog(std::string("mixdown: writing the merged file FAILED: ") + failure.what());
    return MixdownError(MixdownError::Case::writeFailed, {}, failure.status());
}

void logUnreadable(const std::filesystem::path& path)
{
    ostrelLog("mixdown: track " + path.filename().string() + " unreadable, treating as silent: "
              + describe(MixdownError::Case::readFailed, path));
}

// One track's first channel, pulled block by block and converted to the
// common rate. A track that cannot be opened is silent (rate 0); one that
// fails half-way keeps what it gave and is silent from there.
class TrackSource {
public:
    explicit TrackSource(const std::optional<std::filesystem::path>& path)
    {
        if (!path) {
            done_ = true;
            return;
        }
        path_ = *path;
        try {
            reader_ = std::make_unique<AudioFileReader>(*path);
            rate_ = reader_->sampleRate();
        } catch (const std::exception&) {
            logUnreadable(*path);
            done_ = true;
        }
    }

    int rate() const { return rate_; }

    void convertTo(int commonRate)
    {
        if (reader_ && rate_ != commonRate)
            resampler_ = std::make_unique<MonoResampler>(rate_, commonRate);
    }

    bool done() const { return done_; }
    std::vector<float>& buffer() { return buffer_; }

    // Pulls one more block into the buffer; marks the track done at its end.
    void pull()
    {
        if (done_)
            return;
        int64_t got = 0;
        try {
            got = reader_->readSome([&](std::span<const float* const> planes, size_t frames) {
                const std::span<const float> first(planes[0], frames);
                if (resampler_)
                    resampler_->push(first, buffer_);
                else
                    buffer_.insert(buffer_.end(), first.begin(), first.end());
            });
        } catch (const MediaError&) {
            logUnreadable(path_);
            got = 0;
        }
        if (got == 0) {
            if (resampler_)
                resampler_->finish(buffer_);
            done_ = true;
            reader_.reset();
        }
    }

private:
    std::filesystem::path path_;
    std::unique_ptr<AudioFileReader> reader_;
    std::unique_ptr<MonoResampler> resampler_;
    std::vector<float> buffer_;
    int rate_ = 0;
    bool done_ = false;
};

constexpr size_t kBlock = 16384;

} // namespace

MixdownError::MixdownError(Case kind, const std::filesystem::path& track, int status)
    : std::runtime_error(describe(kind, track)), kind_(kind), status_(status)
{
}

void merge(const std::optional<std::filesystem::path>& mic, const std::optional<std::filesystem::path>& system,
           const std::filesystem::path& to)
{
    TrackSource left(mic);
    TrackSource right(system);
    const int rate = left.rate() > 0 ? left.rate() : right.rate();
    if (rate <= 0)
        throw MixdownError(MixdownError::Case::formatCreationFailed);
    try {
        left.convertTo(rate);
        right.convertTo(rate);
    } catch (const MediaError&) {
        throw MixdownError(MixdownError::Case::formatCreationFailed);
    }

    // The target is opened with the first frame, so two empty tracks leave an
    // existing target alone, as the length check before any write would.
    std::unique_ptr<AacFileWriter> writer;
    std::vector<float> l(kBlock), r(kBlock);
    for (;;) {
        while (!left.done() && left.buffer().size() < kBlock)
            left.pull();
        while (!right.done() && right.buffer().size() < kBlock)
            right.pull();
        auto& lb = left.buffer();
        auto& rb = right.buffer();
        // Frames both sides can give; a finished side gives silence.
        size_t n = std::max(lb.size(), rb.size());
        if (!left.done())
            n = std::min(n, lb.size());
        if (!right.done())
            n = std::min(n, rb.size());
        n = std::min(n, kBlock);
        if (n == 0)
            break;
        for (size_t i = 0; i < n; ++i) {
            l[i] = i < lb.size() ? lb[i] : 0.0f;
            r[i] = i < rb.size() ? rb[i] : 0.0f;
        }
        lb.erase(lb.begin(), lb.begin() + long(std::min(n, lb.size())));
        rb.erase(rb.begin(), rb.begin() + long(std::min(n, rb.size())));
        if (!writer) {
            if (to.has_parent_path())
                std::filesystem::create_directories(to.parent_path());
            std::error_code ignored;
            std::filesystem::remove(to, ignored);
            AacWriterOptions options;
            options.channels = 2;
            options.sampleRate = rate;
            writer = std::make_unique<AacFileWriter>(to, options);
        }
        const float* planes[] = {l.data(), r.data()};
        try {
            writer->write(planes, n);
        } catch (const MediaError& failure) {
            throw writeFailed(failure);
        }
    }
    if (!writer)
        throw MixdownError(MixdownError::Case::bufferCreationFailed);
    try {
        writer->finish();
    } catch (const MediaError& failure) {
        throw writeFailed(failure);
    }
}

} // namespace ostrel::AudioMixdown
