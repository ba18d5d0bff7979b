#include "OstrelPlatform/Media/FFmpegSupport.hpp"

#include "OstrelPlatform/Media/MediaError.hpp"
#include "OstrelPlatform/Media/MediaSignature.hpp"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdint>
#include <span>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::media {
namespace {

// Demuxers of single-file audio and video containers. Left out on purpose:
// playlists (hls, dash, concat), image sequences, pipes, lavfi and the like.
constexpr const char* kAllowedDemuxers =
    "mov,matroska,webm,wav,w64,mp3,ogg,flac,aac,avi,aiff,caf,amr,asf,mpegts,mpeg,flv,wv,ape,au,"
    "ac3,eac3,dts,mpc,tta,voc,rm,mxf,dsf,truehd,gsm";

int writePacket(void* opaque, uint8_t* buf, int size)
{
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        done += int(n);
    }
    return size;
}

int readPacket(void* opaque, uint8_t* buf, int size)
{
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buf, size_t(size));
        if (n > 0)
            return int(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekFd(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return AVERROR(errno);
        return S_ISREG(st.st_mode) ? int64_t(st.st_size) : AVERROR(ENOSYS);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

} // namespace

std::string errorText(int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

MediaError::Cause causeOf(int averror)
{
    using Cause = MediaError::Cause;
    // Demuxers report a header or frame that breaks off as EINVAL or EOF.
    if (averror == AVERROR_INVALIDDATA || averror == AVERROR_EOF || averror == AVERROR(EINVAL))
        return Cause::damaged;
    if (averror == AVERROR_DECODER_NOT_FOUND || averror == AVERROR_PATCHWELCOME || averror == AVERROR(ENOSYS))
        return Cause::unsupported;
    if (averror == AVERROR_STREAM_NOT_FOUND)
        return Cause::noAudio;
    if (averror == AVERROR(ENOMEM))
        return Cause::outOfMemory;
    if (averror == AVERROR(ENOENT) || averror == AVERROR(ENOTDIR))
        return Cause::missing;
    // FFmpeg's own codes are tags far below; a negated errno is the system's.
    if (averror < 0 && averror > -4096)
        return Cause::readFailed;
    return Cause::other;
}

int check(int code, const std::string& what, MediaError::Stage stage)
{
    if (code < 0)
        throw MediaError(what + ": " + errorText(code), code, stage, causeOf(code));
    return code;
}

void quietLibraryLog()
{
    // Our errors carry FFmpeg's reason; its own console chatter is noise.
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

InputPtr openLocalInput(const std::filesystem::path& path)
{
    quietLibraryLog();
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    const std::string name = absolute.filename().string();
    // Opened once, without blocking (a FIFO swapped in answers at once), and
    // checked on the descriptor itself: nothing can change between the check
    // and what FFmpeg reads.
    const int fd = ::open(absolute.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        throw MediaError(name + (error == ENOENT ? ": no such file" : ": " + errorText(AVERROR(error))),
                         AVERROR(error), MediaError::Stage::other, causeOf(AVERROR(error)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw MediaError(name + ": not a regular file", MediaError::Cause::readFailed);
    }
    if (st.st_size == 0) {
        ::close(fd);
        throw MediaError(name + ": the file is empty", MediaError::Cause::empty);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // What the name and the first bytes say, for a file the decoder then
    // cannot open: damaged media rather than no media at all.
    std::uint8_t head[MediaSignature::headBytes] = {};
    const ssize_t headRead = ::pread(fd, head, sizeof head, 0);
    const bool signedAsMedia = headRead > 0
        && MediaSignature::nameAndBytesAgree(absolute.extension().string(),
                                             std::span<const std::uint8_t>(head, std::size_t(headRead)));

    constexpr int kBufferSize = 64 * 1024;
    auto* descriptor = new int(fd);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kBufferSize, 0, descriptor, readPacket, nullptr, seekFd) : nullptr;
    AVFormatContext* raw = io ? avformat_alloc_context() : nullptr;
    if (!raw) {
        if (io)
            av_freep(&io->buffer);
        else
            av_free(buffer);
        avio_context_free(&io);
        delete descriptor;
        ::close(fd);
        throw MediaError(name + ": out of memory", AVERROR(ENOMEM), MediaError::Stage::other,
                         MediaError::Cause::outOfMemory);
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    raw->pb = io; // from here the context owns the descriptor (InputCloser)

    AVDictionary* options = nullptr;
    // Nested opens (references inside a container) stay refused beyond local files.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kAllowedDemuxers, 0);
    // The name only guides probing; the bytes come from our descriptor.
    const std::string url = "file:" + absolute.string();
    // Probed here, not inside the open, to learn how sure the guess is: a
    // score below RETRY comes from the file's extension, not its bytes.
    const AVInputFormat* format = nullptr;
    const int score = av_probe_input_buffer2(io, &format, url.c_str(), nullptr, 0, 0);
    const bool recognised = signedAsMedia
                            || (score >= AVPROBE_SCORE_RETRY && format
                                && av_match_list(format->name, kAllowedDemuxers, ',') > 0);
    const auto fail = [&](int code) {
        av_dict_free(&options);
        avformat_free_context(raw);
        closeCustomInput(io);
        throw MediaError(name + ": " + errorText(code), code, MediaError::Stage::other,
                         causeOf(code) == MediaError::Cause::damaged && !signedAsMedia ? MediaError::Cause::notMedia
                                                                                       : causeOf(code));
    };
    if (score < 0 || !format)
        fail(score < 0 ? score : AVERROR_INVALIDDATA);
    const int rc = avformat_open_input(&raw, url.c_str(), format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        closeCustomInput(io); // avformat_open_input freed the context, not our I/O
        const auto cause = causeOf(rc);
        // Bytes no allowed demuxer knows, or refused by the list: no audio file.
        throw MediaError(name + ": " + errorText(rc), rc, MediaError::Stage::other,
                         cause == MediaError::Cause::damaged && !recognised ? MediaError::Cause::notMedia : cause);
    }
    InputPtr input(raw);
    check(avformat_find_stream_info(input.get(), nullptr), name);
    return input;
}

void closeCustomInput(AVIOContext* io)
{
    if (!io)
        return;
    auto* descriptor = static_cast<int*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
    if (descriptor) {
        ::close(*descriptor);
        delete descriptor;
    }
}

void InputCloser::operator()(AVFormatContext* c) const
{
    AVIOContext* custom = c && (c->flags & AVFMT_FLAG_CUSTOM_IO) ? c->pb : nullptr;
    avformat_close_input(&c);
    closeCustomInput(custom);
}

FdOutput::FdOutput(const std::filesystem::path& path)
{
    quietLibraryLog();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        const int status = AVERROR(errno);
        throw MediaError(path.filename().string() + ": " + errorText(status), status, MediaError::Stage::createFile);
    }
    // An existing file keeps its old mode through O_TRUNC.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600)
        ::fchmod(fd_, 0600);
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    io_ = buffer ? avio_alloc_context(buffer, kBufferSize, 1, &fd_, nullptr, writePacket, seekFd) : nullptr;
    if (!io_) {
        av_free(buffer);
        ::close(fd_);
        throw MediaError(path.filename().string() + ": out of memory", AVERROR(ENOMEM), MediaError::Stage::createFile);
    }
    io_->seekable = ::lseek(fd_, 0, SEEK_CUR) >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
}

FdOutput::~FdOutput()
{
    close();
}

int FdOutput::close()
{
    if (!io_)
        return 0;
    avio_flush(io_);
    int rc = io_->error;
    av_freep(&io_->buffer);
    avio_context_free(&io_);
    if (::close(fd_) != 0 && rc == 0)
        rc = AVERROR(errno);
    fd_ = -1;
    return rc;
}

} // namespace ostrel::media
