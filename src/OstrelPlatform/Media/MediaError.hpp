// The failure of a media operation (open, decode, convert, encode, write):
// the file name and FFmpeg's own reason in one line, with FFmpeg's status
// (a negative AVERROR, for system errors the negated errno), the stage, and
// for a file that could not be read why, in words that need no FFmpeg.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel {

class MediaError : public std::runtime_error {
public:
    enum class Stage {
        other,
        createFile,  // the output file could not be created
        setupFormat, // encoder or container refused the format
        write,       // encoding or writing failed
    };

    // Why an input could not be read.
    enum class Cause {
        other,       // none of the below (a converter, an encoder, a bound of ours)
        notMedia,    // no container this layer reads: the bytes are not audio or video
        empty,       // the file holds no bytes
        noAudio,     // a container without an audio stream
        unsupported, // an audio stream in a codec this build cannot decode
        damaged,     // a known container or stream whose data is invalid or breaks off
        missing,     // the file is not there
        readFailed,  // the system refused or failed a read (permissions, I/O)
        outOfMemory,
    };

    explicit MediaError(const std::string& what, int status = 0, Stage stage = Stage::other,
                        Cause cause = Cause::other)
        : std::runtime_error(what), status_(status), stage_(stage), cause_(cause)
    {
    }
    MediaError(const std::string& what, Cause cause) : MediaError(what, 0, Stage::other, cause) {}

    int status() const noexcept { return status_; }
    Stage stage() const noexcept { return stage_; }
    Cause cause() const noexcept { return cause_; }

private:
    int status_;
    Stage stage_;
    Cause cause_;
};

} // namespace ostrel
