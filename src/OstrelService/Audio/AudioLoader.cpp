#include "OstrelService/Audio/AudioLoader.hpp"

#include "OstrelCore/Memory/MemoryGate.hpp"
#include "OstrelPlatform/Media/AudioFileReader.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"
#include "OstrelPlatform/Media/MonoResampler.hpp"

#include <optional>
#include <string>

namespace ostrel::AudioLoader {
namespace {

// Collects one channel at 16 kHz, converting on the way when the source
// rate differs (a 16 kHz source is copied sample for sample).
class Channel16k {
public:
    // Refuses a container that states a length past the bound before anything is decoded.
    Channel16k(const AudioFileReader& reader, std::uint64_t maxSamples, std::string name)
        : maxSamples_(maxSamples), name_(std::move(name))
    {
        const int sourceRate = reader.sampleRate();
        const auto sourceFrames = reader.containerFrames();
        if (sourceRate != sampleRate)
            resampler_.emplace(sourceRate, sampleRate);
        if (sourceFrames && *sourceFrames > 0) {
            const auto expected = MonoResampler::outputLength(*sourceFrames, sourceRate, sampleRate);
            if (expected < 0 || std::uint64_t(expected) > maxSamples_)
                tooLong();
            samples.reserve(size_t(expected) + 4096);
        }
    }

    // And a stream that turns out longer than it said, while it is decoded.
    void push(std::span<const float> block)
    {
        if (resampler_)
            resampler_->push(block, samples);
        else
            samples.insert(samples.end(), block.begin(), block.end());
        if (samples.size() > maxSamples_)
            tooLong();
    }

    std::vector<float> finish()
    {
        if (resampler_)
            resampler_->finish(samples);
        return std::move(samples);
    }

    std::vector<float> samples;

private:
    [[noreturn]] void tooLong() const
    {
        throw MediaError(name_ + ": the audio is longer than " + std::to_string(maxSamples_ / sampleRate)
                         + " seconds, more than the memory for one job holds");
    }

    std::optional<MonoResampler> resampler_;
    std::uint64_t maxSamples_;
    std::string name_;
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
