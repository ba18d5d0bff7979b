// The seam between the transcript player and a media framework: open one
// file, play, pause, seek, and report position, duration, end and failure.
// The Qt adapter and the scripted back-end of tests and ostrelctl implement it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ostrel {

class MediaBackendListener {
public:
    virtual ~MediaBackendListener() = default;
    virtual void positionReported(double seconds) = 0;
    virtual void durationReported(double seconds) = 0;
    virtual void endReached() = 0;
    virtual void failed() = 0;
};

class MediaBackend {
public:
    virtual ~MediaBackend() = default;
    // Events go to this listener until it is replaced; nullptr stops them.
    virtual void setListener(MediaBackendListener* listener) = 0;
    virtual void open(const std::filesystem::path& file) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(std::int64_t milliseconds) = 0;
};

} // namespace ostrel
