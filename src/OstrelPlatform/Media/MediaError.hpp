// The failure of a media operation (open, decode, convert, encode, write):
// the file name and FFmpeg's own reason in one line, with FFmpeg's status
// (a negative AVERROR, for system errors the negated errno) and the stage.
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

    explicit MediaError(const std::string& what, int status = 0, Stage stage = Stage::other)
        : std::runtime_error(what), status_(status), stage_(stage)
    {
    }

    int status() const noexcept { return status_; }
    Stage stage() const noexcept { return stage_; }

private:
    int status_;
    Stage stage_;
};

} // namespace ostrel
