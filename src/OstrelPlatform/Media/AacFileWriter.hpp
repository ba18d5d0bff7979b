// Writes planar float audio as AAC (FFmpeg's native encoder) in an M4A file.
// The file is created owner-only before anything is written to it. In the
// fragmented layout the file stays readable up to the last second written if
// the process dies; finish() then rewrites it as a plain M4A of exact length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace ostrel {

struct AacWriterOptions {
    int channels = 1;
    int sampleRate = 16000;
    int64_t bitRate = 0; // bits per second; 0 keeps the encoder's default
    bool fragmented = false;
};

class AacFileWriter {
public:
    // Creates (or replaces) the file with mode 0600. Throws MediaError.
    AacFileWriter(const std::filesystem::path& path, const AacWriterOptions& options);
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // One pointer per channel, `frames` samples each. Throws MediaError; after
    // a failure later writes fail too.
    void write(std::span<const float* const> planes, size_t frames);
    // Encodes what is buffered, completes the container and closes the file.
    // Throws MediaError; the file is closed either way. The write stage means
    // the audio did not all reach the file (an encoding or writing failure, or
    // an earlier failed write); after a failure of the final rewrite the audio
    // is all there, left fragmented. Later calls do nothing.
    void finish();

    int64_t framesWritten() const;
    // The bit rate the encoder actually uses.
    int64_t bitRate() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrel
