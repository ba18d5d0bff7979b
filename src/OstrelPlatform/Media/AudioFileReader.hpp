// Streams the first audio stream of a local media file as planar 32-bit
// float channels at the file's own rate. Used by the service's audio loader
// and by the capture mixdown; neither ever holds a whole file at its source rate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace ostrel {

class AudioFileReader {
public:
    // Opens PATH as a local file only (no other protocol, no playlist or
    // image-sequence container). Throws MediaError when there is no audio.
    explicit AudioFileReader(const std::filesystem::path& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    int channels() const;
    int sampleRate() const;
    // The stream's length in frames as the container states it (for the
    // stream, else for the file), when it does; never an estimate from the bit rate.
    std::optional<int64_t> containerFrames() const;

    // One block: one pointer per channel, `frames` samples each.
    using Sink = std::function<void(std::span<const float* const> planes, size_t frames)>;
    // Decodes to the end. For MPEG-4 files the output stops at the container's
    // length, which drops the encoder's padding after the last sample. Data
    // the decoder finds invalid is skipped, as players do: a file cut inside
    // its last frame gives its whole frames. A file with audio data and none
    // of it readable is damaged.
    // Returns the number of frames delivered in all; throws MediaError.
    int64_t read(const Sink& sink);
    // Decodes until one block was delivered; answers its frames, 0 at the end.
    int64_t readSome(const Sink& sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrel
