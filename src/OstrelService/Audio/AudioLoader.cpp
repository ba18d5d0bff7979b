#include "OstrelService/Audio/AudioLoader.hpp"

#include "OstrelPlatform/Media/AudioFileReader.hpp"
#include "OstrelPlatform/Media/MonoResampler.hpp"

#include <optional>

namespace ostrel::AudioLoader {
namespace {

// Collects one channel at 16 kHz, converting on the way when the source
// rate differs (a 16 kHz source is copied sample for sample).
class Channel16k {
public:
    Channel16k(int sourceRate, std::optional<int64_t> sourceFrames)
    {
        if (sourceRate != sampleRate)
            resampler_.emplace(sourceRate, sampleRate);
        if (sourceFrames && *sourceFrames > 0)
            samples.reserve(size_t(MonoResampler::outputLength(*sourceFrames, sourceRate, sampleRate)) + 4096);
    }

    void push(std::span<const float> block)
    {
        if (resampler_)
            resampler_->push(block, samples);
        else
            samples.insert(samples.end(), block.begin(), block.end());
    }

    std::vector<float> finish()
    {
        if (resampler_)
            resampler_->finish(samples);
        return std::move(samples);
    }

    std::vector<float> samples;

private:
    std::optional<MonoResampler> resampler_;
};

} // namespace

StereoChannels loadStereoChannels16k(const std::filesystem::path& file)
{
    AudioFileReader reader(file);
    const bool mono = reader.channels() == 1;
    Channel16k mic(reader.sampleRate(), reader.containerFrames());
    std::optional<Channel16k> system;
    if (!mono)
        system.emplace(reader.sampleRate(), reader.containerFrames());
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

std::vector<float> loadMono16k(const std::filesystem::path& file)
{
    AudioFileReader reader(file);
    const int channels = reader.channels();
    Channel16k out(reader.sampleRate(), reader.containerFrames());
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
