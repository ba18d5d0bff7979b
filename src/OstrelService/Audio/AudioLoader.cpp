#include "OstrelService/Audio/AudioLoader.hpp"

#include "OstrelCore/Memory/MemoryGate.hpp"
#include "OstrelPlatform/Media/AudioFileReader.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"
#include "OstrelPlatform/Media/MonoResampler.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::AudioLoader {
namespace {

// Collects one channel at 16 kHz, converting on the way when the source
// rate differs (a 16 kHz source is copied sample for sample). What it holds
// never passes the bound: a container that states a longer length is refused
// before anything is decoded, and a stream that states none (or less than it
// holds) is counted as it is decoded and stopped at the bound. The samples
// are kept in pieces, so growing never copies what is held (a doubling vector
// holds its old and new buffers at once, half again the bound), and are joined
// once at the end, each piece released as soon as it is copied.
class Channel16k {
public:
    // 64 MiB: above the allocator's largest mmap threshold, so a released
    // piece goes back to the system at once.
    static constexpr std::uint64_t pieceSamples = std::uint64_t(16) << 20;

    Channel16k(const AudioFileReader& reader, std::uint64_t maxSamples, std::string name)
        : sourceRate_(reader.sampleRate()), maxSamples_(maxSamples), name_(std::move(name))
    {
        if (sourceRate_ != sampleRate)
            resampler_.emplace(sourceRate_, sampleRate);
        if (const auto stated = reader.containerFrames(); stated && *stated > 0) {
            const auto expected = MonoResampler::outputLength(*stated, sourceRate_, sampleRate);
            if (expected < 0 || std::uint64_t(expected) > maxSamples_)
                tooLong();
            firstPiece_ = std::uint64_t(expected) + 4096;
        }
    }

    void push(std::span<const float> block)
    {
        consumed_ += std::int64_t(block.size());
        if (!resampler_)
            return store(block);
        converted_.clear();
        resampler_->push(block, converted_);
        store(converted_);
    }

    std::vector<float> finish()
    {
        std::uint64_t length = held_;
        if (resampler_) {
            // The converter's exact length, cut or padded here: its own trim
            // of the tail cannot reach back into earlier pieces.
            length = std::uint64_t(MonoResampler::outputLength(consumed_, sourceRate_, sampleRate));
            if (length > maxSamples_)
                tooLong();
            converted_.clear();
            resampler_->finish(converted_);
            converted_.resize(std::min<std::uint64_t>(converted_.size(), length - std::min(length, held_)));
            store(converted_);
        }
        if (pieces_.size() == 1 && length <= pieces_.front().capacity()) {
            pieces_.front().resize(length, 0.0f);
            return std::move(pieces_.front());
        }
        std::vector<float> joined;
        joined.reserve(length);
        for (auto& piece : pieces_) {
            const auto take = std::min<std::uint64_t>(piece.size(), length - joined.size());
            joined.insert(joined.end(), piece.begin(), piece.begin() + std::ptrdiff_t(take));
            std::vector<float>().swap(piece);
        }
        joined.resize(length, 0.0f);
        return joined;
    }

private:
    void store(std::span<const float> samples)
    {
        if (samples.size() > maxSamples_ - held_)
            tooLong();
        while (!samples.empty()) {
            if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
                auto room = std::min(pieceSamples, maxSamples_ - held_);
                if (pieces_.empty() && firstPiece_)
                    room = std::min(room, *firstPiece_);
                pieces_.emplace_back().reserve(std::max<std::uint64_t>(room, 1));
            }
            auto& piece = pieces_.back();
            const auto take = std::min<std::uint64_t>(samples.size(), piece.capacity() - piece.size());
            piece.insert(piece.end(), samples.begin(), samples.begin() + std::ptrdiff_t(take));
            samples = samples.subspan(take);
            held_ += take;
        }
    }

    [[noreturn]] void tooLong() const
    {
        throw MediaError(name_ + ": the audio is longer than " + std::to_string(maxSamples_ / sampleRate)
                         + " seconds, more than the memory for one job holds",
                         MediaError::Cause::outOfMemory);
    }

    int sourceRate_;
    std::optional<MonoResampler> resampler_;
    std::uint64_t maxSamples_;
    std::string name_;
    std::optional<std::uint64_t> firstPiece_; // the stated length, when the container states one
    std::vector<std::vector<float>> pieces_;
    std::uint64_t held_ = 0;
    std::int64_t consumed_ = 0; // source frames pushed
    std::vector<float> converted_; // one block after conversion
};

} // namespace

std::uint64_t defaultMaxSamplesPerChannel()
{
    return MemoryGatePolicy::standard().minimumAvailableBytes / (2 * sizeof(float));
}

StereoChannels loadStereoChannels16k(const std::filesystem::path& file)
{
    return loadStereoChannels16kWithin(file, defaultMaxSamplesPerChannel());
}

std::vector<float> loadMono16k(const std::filesystem::path& file)
{
    return loadMono16kWithin(file, defaultMaxSamplesPerChannel());
}

StereoChannels loadStereoChannels16kWithin(const std::filesystem::path& file, std::uint64_t maxSamplesPerChannel)
{
    AudioFileReader reader(file);
    const bool mono = reader.channels() == 1;
    const std::string name = file.filename().string();
    Channel16k mic(reader, maxSamplesPerChannel, name);
    std::optional<Channel16k> system;
    if (!mono)
        system.emplace(reader, maxSamplesPerChannel, name);
    reader.read([&](std::span<const float* const> planes, size_t frames) {
        mic.push({planes[0], frames});
        if (system)
            system->push({planes[1], frames});
    });
    StereoChannels result;
    result.mic = mic.finish();
    result.system = system ? system->finish() : result.mic;
    return result;
}

std::vector<float> loadMono16kWithin(const std::filesystem::path& file, std::uint64_t maxSamplesPerChannel)
{
    AudioFileReader reader(file);
    const int channels = reader.channels();
    Channel16k out(reader, maxSamplesPerChannel, file.filename().string());
    std::vector<float> mixed;
    reader.read([&](std::span<const float* const> planes, size_t frames) {
        if (channels == 1) {
            out.push({planes[0], frames});
            return;
        }
        mixed.assign(frames, 0.0f);
        for (const float* plane : planes)
            for (size_t i = 0; i < frames; ++i)
                mixed[i] += plane[i];
        for (float& v : mixed)
            v /= float(channels);
        out.push(mixed);
    });
    return out.finish();
}

} // namespace ostrel::AudioLoader
