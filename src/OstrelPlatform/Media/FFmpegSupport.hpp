// Internal to the media layer: FFmpeg handles with owners, error texts, the
// safe opening of local input files and output to a file descriptor we own.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "OstrelPlatform/Media/MediaError.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::media {

std::string errorText(int averror);
// What an FFmpeg status says of the input: invalid or cut-off data is a
// damaged file, a missing decoder an unsupported codec, an errno the system's.
MediaError::Cause causeOf(int averror);
// Throws MediaError "WHAT: <ffmpeg reason>" (with causeOf the code) when CODE is negative.
int check(int code, const std::string& what, MediaError::Stage stage = MediaError::Stage::other);

// Closes the input and, for one opened by openLocalInput, its own I/O and descriptor.
struct InputCloser {
    void operator()(AVFormatContext* c) const;
};
// Frees an I/O context made by openLocalInput and closes its descriptor.
void closeCustomInput(AVIOContext* io);
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

// Silences FFmpeg's own console log (once per process).
void quietLibraryLog();

// Opens a local regular file once (a FIFO or device is refused on the opened
// descriptor, without blocking) and hands FFmpeg that descriptor, only with
// the demuxers of ordinary audio and video containers, so that a path can
// never reach the network, another file (playlists, concat) or a device.
// An empty file, bytes no allowed demuxer recognises (a guess from the
// name alone does not count) and a recognised container that fails to open
// are told apart in the error's cause.
InputPtr openLocalInput(const std::filesystem::path& path);

// An output context writing to a file descriptor that we opened ourselves
// (owner-only, never through a URL). Seekable when the descriptor is.
class FdOutput {
public:
    // Creates or truncates PATH with mode 0600 (also when it existed).
    explicit FdOutput(const std::filesystem::path& path);
    ~FdOutput();
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;

    AVIOContext* io() const { return io_; }
    // Flushes and closes; returns the first error (0 when none).
    int close();

private:
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
};

} // namespace ostrel::media
