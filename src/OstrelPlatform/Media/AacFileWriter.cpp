/*
 * Encodes planar float audio to AAC in an M4A file with FFmpeg. The constructor opens a muxer over
 * the file, opens the encoder (falling back to its default bit rate) and writes the header. write
 * queues samples in a FIFO and encodes only whole encoder frames. finish encodes the remainder,
 * flushes the encoder, writes the trailer and closes the file; a fragmented file with samples is
 * then rewritten as a plain M4A with an exact length. After any failed write the writer refuses
 * more, and the destructor finishes quietly when finish was not called.
 */
#include "OstrelPlatform/Media/AacFileWriter.hpp"

#include "OstrelPlatform/Media/FFmpegSupport.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <optional>

namespace ostrel {

using namespace media;

namespace {

struct OutputCloser {
    // Frees only the format context; the I/O it writes through belongs to FdOutput.
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// A muxer writing M4A into a file we created owner-only.
struct Muxer {
    // Optional, so close can drop the file and a second close returns 0.
    std::optional<FdOutput> file;
    OutputPtr context;
    AVStream* stream = nullptr;

    Muxer(const std::filesystem::path& path, const std::string& name)
    {
        file.emplace(path);
        AVFormatContext* raw = nullptr;
        // FFmpeg's "ipod" muxer writes the M4A container.
        check(avformat_alloc_output_context2(&raw, nullptr, "ipod", nullptr), name);
        context.reset(raw);
        context->pb = file->io();
        // Tells libavformat that pb is supplied by the caller, so it is not opened or closed by
        // the muxer.
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        stream = avformat_new_stream(raw, nullptr);
        if (!stream)
            throw MediaError(name + ": out of memory");
    }

    // Closes the file; the first error of the trailer or the close wins.
    int close(int rc)
    {
        // The trailer's error wins over the close's. For example, a trailer result of -5 with a
        // close of 0 gives -5, and a trailer result of 0 with a close of -28 gives -28.
        const int closed = file ? file->close() : 0;
        file.reset();
        return rc < 0 ? rc : closed;
    }
};

// The edit list counts in the movie's timescale, 1/1000 s by default, which
// would round every length to a millisecond; count in samples instead.
void setExactTimescale(AVDictionary** options, int rate)
{
    av_dict_set_int(options, "movie_timescale", rate, 0);
}

// Rewrites a finished fragmented file as a plain M4A whose edit list holds the
// exact length: the encoder delay at the start and the padding of the last frame
// are cut by every reader. The fragmented file is replaced only on success.
void defragment(const std::filesystem::path& path, const std::string& name, int64_t frames, int padding, int rate)
{
    InputPtr input = openLocalInput(path);
    if (input->nb_streams != 1)
        throw MediaError(name + ": unexpected streams");
    AVStream* in = input->streams[0];
    // Output goes to a sibling file, and the rename at the end happens only if everything before
    // it returned.
    const std::filesystem::path plain = path.string() + ".plain";
    {
        Muxer out(plain, name);
        check(avcodec_parameters_copy(out.stream->codecpar, in->codecpar), name);
        // A zero tag lets the muxer choose its own tag for the stream.
        out.stream->codecpar->codec_tag = 0;
        out.stream->codecpar->initial_padding = padding;
        // A time base of 1/rate lets every timestamp below count samples.
        out.stream->time_base = AVRational{1, rate};
        AVDictionary* muxOptions = nullptr;
        setExactTimescale(&muxOptions, rate);
        const int header = avformat_write_header(out.context.get(), &muxOptions);
        av_dict_free(&muxOptions);
        check(header, name);

        PacketPtr packet(av_packet_alloc());
        PacketPtr pending(av_packet_alloc());
        if (!packet || !pending)
            throw MediaError(name + ": out of memory");
        // One packet is held back so the last packet can be recognised and given its trimmed
        // duration.
        bool havePending = false;
        // Example: 1000 frames and 1024 padding give end 2024. With packets at 0 and 1024, the
        // last gets duration 1000 instead of 1024, and the shift below moves them to -1024 and 0.
        const int64_t end = frames + padding; // in samples, counted from the first packet
        auto emit = [&](AVPacket* p, bool last) {
            av_packet_rescale_ts(p, in->time_base, AVRational{1, rate});
            // If end is not past the last packet's start, the duration read from the file is kept.
            if (last && end > p->pts)
                p->duration = end - p->pts;
            // The encoder delay's samples get negative timestamps.
            p->pts -= padding;
            p->dts -= padding;
            av_packet_rescale_ts(p, AVRational{1, rate}, out.stream->time_base);
            p->stream_index = 0;
            check(av_write_frame(out.context.get(), p), name);
        };
        for (;;) {
            const int rc = av_read_frame(input.get(), packet.get());
            if (rc == AVERROR_EOF)
                break;
            check(rc, name);
            // Each new packet first releases the one held before it.
            if (havePending)
                emit(pending.get(), false);
            av_packet_unref(pending.get());
            av_packet_move_ref(pending.get(), packet.get());
            havePending = true;
        }
        if (havePending)
            emit(pending.get(), true);
        // The trailer is written before the close, and the first error of the two is kept.
        const int rc = out.close(av_write_trailer(out.context.get()));
        if (rc < 0) {
            // The partial plain file is removed before check throws.
            std::filesystem::remove(plain);
            check(rc, name);
        }
    }
    // Replaces the fragmented file with the plain one.
    std::filesystem::rename(plain, path);
}

} // namespace

struct AacFileWriter::Impl {
    std::filesystem::path path;
    std::string name;
    AacWriterOptions options;
    std::optional<Muxer> muxer;
    CodecPtr codec;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    FramePtr frame;
    PacketPtr packet;
    // nextPts counts samples sent to the encoder, and frames counts samples per channel accepted
    // by write.
    int64_t nextPts = 0;
    int64_t frames = 0;
    // failed is set by a failed write; finished is set once finish has started.
    bool failed = false;
    bool finished = false;

    void encode(const AVFrame* input)
    {
        // A null frame starts the encoder's flush. The loop drains packets until EAGAIN (more
        // input needed) or EOF (fully flushed).
        check(avcodec_send_frame(codec.get(), input), name + ": encoding", MediaError::Stage::write);
        for (;;) {
            const int rc = avcodec_receive_packet(codec.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            check(rc, name + ": encoding", MediaError::Stage::write);
            packet->stream_index = 0;
            // Converts from the codec's time base to the stream's, in case the muxer changed the
            // stream's on writing the header.
            av_packet_rescale_ts(packet.get(), codec->time_base, muxer->stream->time_base);
            check(av_write_frame(muxer->context.get(), packet.get()), name + ": writing", MediaError::Stage::write);
        }
    }

    // Encodes whole encoder frames from the FIFO; with FINAL also the rest.
    void encodeBuffered(bool final)
    {
        // Every frame but the last must hold exactly frame_size samples, so only final sends a
        // short remainder. With a frame size of 1024 and 2500 samples buffered, write encodes two
        // frames and leaves 452 for finish.
        const int frameSize = codec->frame_size;
        while (av_audio_fifo_size(fifo.get()) >= frameSize || (final && av_audio_fifo_size(fifo.get()) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo.get()));
            // av_frame_get_buffer needs a frame without buffers, so each pass clears the frame and
            // refills its format.
            av_frame_unref(frame.get());
            frame->nb_samples = n;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = codec->sample_rate;
            check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), name);
            check(av_frame_get_buffer(frame.get(), 0), name);
            if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), n) != n)
                throw MediaError(name + ": buffer underrun");
            frame->pts = nextPts;
            nextPts += n;
            encode(frame.get());
        }
    }

    void throwIfWriteFailed()
    {
        // Flushing pushes buffered bytes to the file, so a failed write shows in pb->error at this
        // call.
        avio_flush(muxer->context->pb);
        if (muxer->context->pb->error < 0)
            check(muxer->context->pb->error, name + ": writing", MediaError::Stage::write);
    }
};

AacFileWriter::AacFileWriter(const std::filesystem::path& path, const AacWriterOptions& options)
    : impl_(std::make_unique<Impl>())
{
    auto& d = *impl_;
    d.path = path;
    d.name = path.filename().string();
    d.options = options;
    if (options.channels <= 0 || options.sampleRate <= 0)
        throw MediaError(d.name + ": invalid audio format");
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (!encoder)
        throw MediaError(d.name + ": no AAC encoder");
    d.muxer.emplace(path, d.name);
    d.frame.reset(av_frame_alloc());
    d.packet.reset(av_packet_alloc());
    if (!d.frame || !d.packet)
        throw MediaError(d.name + ": out of memory");
    // The container wants codec setup data in its header, so the encoder is asked to produce it
    // there.
    const bool globalHeader = d.muxer->context->oformat->flags & AVFMT_GLOBALHEADER;
    // Each attempt allocates a fresh codec context, so a failed first open is discarded by the
    // reset.
    auto openEncoder = [&](int64_t bitRate) {
        d.codec.reset(avcodec_alloc_context3(encoder));
        if (!d.codec)
            throw MediaError(d.name + ": out of memory");
        d.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        d.codec->sample_rate = options.sampleRate;
        av_channel_layout_default(&d.codec->ch_layout, options.channels);
        // A bit rate of zero or below leaves the encoder's default.
        if (bitRate > 0)
            d.codec->bit_rate = bitRate;
        d.codec->time_base = AVRational{1, options.sampleRate};
        if (globalHeader)
            d.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The fast coder: a quarter to a third of the default's time on speech
        // at the same bit rate, with no worse segmental SNR or spectral distance.
        AVDictionary* coderOptions = nullptr;
        av_dict_set(&coderOptions, "aac_coder", "fast", 0);
        const int rc = avcodec_open2(d.codec.get(), encoder, &coderOptions);
        av_dict_free(&coderOptions);
        return rc;
    };
    // A bit rate the encoder refuses falls back to its default.
    if (openEncoder(options.bitRate) < 0)
        check(openEncoder(0), d.name + ": encoder", MediaError::Stage::setupFormat);
    // Copied after the encoder opens, so the stream gets the encoder's frame size and setup data.
    check(avcodec_parameters_from_context(d.muxer->stream->codecpar, d.codec.get()), d.name);
    d.muxer->stream->time_base = d.codec->time_base;
    // Starts with room for four encoder frames; a write that cannot store every sample is treated
    // as out of memory.
    d.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, options.channels, d.codec->frame_size * 4));
    if (!d.fifo)
        throw MediaError(d.name + ": out of memory");

    AVDictionary* muxOptions = nullptr;
    setExactTimescale(&muxOptions, options.sampleRate);
    if (options.fragmented) {
        // One fragment a second: a crash loses at most the last second.
        av_dict_set(&muxOptions, "movflags", "empty_moov+default_base_moof", 0);
        av_dict_set(&muxOptions, "frag_duration", "1000000", 0);
    }
    // The header must be written before any frame reaches av_write_frame.
    const int rc = avformat_write_header(d.muxer->context.get(), &muxOptions);
    av_dict_free(&muxOptions);
    check(rc, d.name + ": container", MediaError::Stage::setupFormat);
    d.throwIfWriteFailed();
}

AacFileWriter::~AacFileWriter()
{
    // Errors of type MediaError are dropped here; call finish to see them.
    if (!impl_->finished) {
        try {
            finish();
        } catch (const MediaError&) {
        }
    }
}

void AacFileWriter::write(std::span<const float* const> planes, size_t frames)
{
    auto& d = *impl_;
    if (d.finished || d.failed)
        throw MediaError(d.name + ": writer is closed");
    // write takes one plane per channel, each holding frames samples.
    if (planes.size() != size_t(d.options.channels))
        throw MediaError(d.name + ": wrong channel count");
    if (frames == 0)
        return;
    try {
        // The FIFO's interface takes void** even though it only reads from these planes.
        auto** data = reinterpret_cast<void**>(const_cast<float**>(planes.data()));
        if (av_audio_fifo_write(d.fifo.get(), data, int(frames)) < int(frames))
            throw MediaError(d.name + ": out of memory");
        d.encodeBuffered(false);
        d.throwIfWriteFailed();
        // Counted only after the samples are encoded and flushed without error.
        d.frames += int64_t(frames);
    } catch (const MediaError&) {
        // Later writes are refused, and finish skips encoding.
        d.failed = true;
        throw;
    }
}

void AacFileWriter::finish()
{
    auto& d = *impl_;
    if (d.finished)
        return;
    // Set first so the destructor does not run a finish that has already thrown.
    d.finished = true;
    int rc = 0;
    std::optional<MediaError> failure;
    try {
        if (!d.failed) {
            d.encodeBuffered(true);
            d.encode(nullptr);
        }
    } catch (const MediaError& e) {
        // The error is kept while the trailer is still written and the file closed, so what
        // reached the file stays readable.
        failure = MediaError(e.what(), e.status(), MediaError::Stage::write); // the last frames are lost
    }
    rc = d.muxer->close(av_write_trailer(d.muxer->context.get()));
    d.muxer.reset();
    // Errors are reported in this order: the encoding failure, then an earlier write failure, then
    // the close result.
    if (failure)
        throw *failure;
    if (d.failed)
        throw MediaError(d.name + ": an earlier write failed", 0, MediaError::Stage::write);
    check(rc, d.name + ": closing", MediaError::Stage::write);
    // A plain M4A drops a track without samples, and with it the format; the
    // empty fragmented file keeps both.
    if (d.options.fragmented && d.frames > 0)
        defragment(d.path, d.name, d.frames, d.codec->initial_padding, d.options.sampleRate);
}

// Samples per channel that write accepted.
int64_t AacFileWriter::framesWritten() const { return impl_->frames; }
// The encoder's bit rate, which is its default after the fallback.
int64_t AacFileWriter::bitRate() const { return impl_->codec ? impl_->codec->bit_rate : 0; }

} // namespace ostrel
