#include "OstrelPlatform/Media/AudioFileReader.hpp"

#include "OstrelPlatform/Media/FFmpegSupport.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace ostrel {

using namespace media;

struct AudioFileReader::Impl {
    std::string name;
    InputPtr input;
    CodecPtr codec;
    int streamIndex = -1;
    int channels = 0;
    int sampleRate = 0;
    std::optional<int64_t> containerFrames;
    bool trimToContainer = false;

    // Converts a decoded frame of any sample format to planar float at the
    // same rate; frames already in planar float are passed through as they are.
    SwrPtr converter;
    AVSampleFormat converterFormat = AV_SAMPLE_FMT_NONE;
    std::vector<std::vector<float>> planes;
    std::vector<const float*> pointers;

    PacketPtr packet;
    FramePtr frame;
    bool inputEnded = false;
    int64_t delivered = 0;
    bool decodedAny = false;
    bool skippedAny = false;
    // Refusals as the decoder gives frames back, since it last took a packet
    // or gave a frame: one that only refuses (while draining, say) must not
    // keep the read going.
    int refusedInARow = 0;
    static constexpr int mostRefusedInARow = 64;

    // Hands one decoded frame on as planar float; FRAMES is what was delivered.
    void deliver(const AVFrame& f, const Sink& sink, size_t& frames);
    // Lets a packet the decoder refused as invalid go, as players do; any
    // other failure ends the read.
    void skipDamaged(int status);
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path)
    : impl_(std::make_unique<Impl>())
{
    auto& d = *impl_;
    d.name = path.filename().string();
    d.input = openLocalInput(path);
    const AVCodec* decoder = nullptr;
    d.streamIndex = av_find_best_stream(d.input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (d.streamIndex == AVERROR_DECODER_NOT_FOUND)
        throw MediaError(d.name + ": no decoder for its audio", d.streamIndex, MediaError::Stage::other,
                         MediaError::Cause::unsupported);
    if (d.streamIndex < 0 || !decoder)
        throw MediaError(d.name + ": no audio stream", MediaError::Cause::noAudio);
    AVStream* stream = d.input->streams[d.streamIndex];
    d.codec.reset(avcodec_alloc_context3(decoder));
    if (!d.codec)
        throw MediaError(d.name + ": out of memory", MediaError::Cause::outOfMemory);
    check(avcodec_parameters_to_context(d.codec.get(), stream->codecpar), d.name);
    d.codec->pkt_timebase = stream->time_base;
    check(avcodec_open2(d.codec.get(), decoder, nullptr), d.name);
    d.channels = d.codec->ch_layout.nb_channels;
    d.sampleRate = d.codec->sample_rate;
    if (d.channels <= 0 || d.sampleRate <= 0)
        throw MediaError(d.name + ": audio stream without channels or rate", MediaError::Cause::damaged);

    // The stream's own length, else the file's (Matroska states only that);
    // a length FFmpeg guessed from the bit rate is no statement at all.
    std::optional<int64_t> streamFrames;
    if (d.input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
            streamFrames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, d.sampleRate});
        d.containerFrames = streamFrames;
        if (!streamFrames && d.input->duration != AV_NOPTS_VALUE && d.input->duration >= 0)
            d.containerFrames = av_rescale_q(d.input->duration, AV_TIME_BASE_Q, AVRational{1, d.sampleRate});
    }
    // MPEG-4 states the exact length in its edit list; FFmpeg's demuxer drops
    // the encoder delay but not the padding of the last AAC frame.
    d.trimToContainer = streamFrames && std::strncmp(d.input->iformat->name, "mov", 3) == 0;
    d.planes.resize(size_t(d.channels));
    d.pointers.resize(size_t(d.channels));
}

AudioFileReader::~AudioFileReader() = default;

int AudioFileReader::channels() const { return impl_->channels; }
int AudioFileReader::sampleRate() const { return impl_->sampleRate; }
std::optional<int64_t> AudioFileReader::containerFrames() const { return impl_->containerFrames; }

void AudioFileReader::Impl::deliver(const AVFrame& f, const Sink& sink, size_t& frames)
{
    if (f.ch_layout.nb_channels != channels || f.sample_rate != sampleRate)
        throw MediaError(name + ": audio format changes inside the stream");
    const int64_t room = (trimToContainer ? *containerFrames : INT64_MAX) - delivered;
    frames = size_t(std::clamp<int64_t>(f.nb_samples, 0, room));
    if (frames == 0)
        return;
    const auto format = AVSampleFormat(f.format);
    if (format == AV_SAMPLE_FMT_FLTP) {
        for (int c = 0; c < channels; ++c)
            pointers[size_t(c)] = reinterpret_cast<const float*>(f.extended_data[c]);
    } else {
        if (!converter || converterFormat != format) {
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, channels);
            SwrContext* raw = nullptr;
            check(swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, sampleRate, &layout, format, sampleRate, 0,
                                      nullptr),
                  name + ": converter");
            converter.reset(raw);
            check(swr_init(raw), name + ": converter");
            converterFormat = format;
        }
        for (int c = 0; c < channels; ++c) {
            planes[size_t(c)].resize(size_t(f.nb_samples));
            pointers[size_t(c)] = planes[size_t(c)].data();
        }
        auto** out = reinterpret_cast<uint8_t**>(const_cast<float**>(pointers.data()));
        const int got = check(swr_convert(converter.get(), out, f.nb_samples,
                                          const_cast<const uint8_t**>(f.extended_data), f.nb_samples),
                              name + ": sample conversion");
        if (got != f.nb_samples)
            throw MediaError(name + ": sample conversion lost samples");
    }
    sink(std::span<const float* const>(pointers.data(), pointers.size()), frames);
    delivered += int64_t(frames);
}

void AudioFileReader::Impl::skipDamaged(int status)
{
    if (status != AVERROR_INVALIDDATA)
        check(status, name + ": decoding");
    skippedAny = true;
}

int64_t AudioFileReader::readSome(const Sink& sink)
{
    auto& d = *impl_;
    if (!d.packet) {
        d.packet.reset(av_packet_alloc());
        d.frame.reset(av_frame_alloc());
        if (!d.packet || !d.frame)
            throw MediaError(d.name + ": out of memory", MediaError::Cause::outOfMemory);
    }
    for (;;) {
        const int rc = avcodec_receive_frame(d.codec.get(), d.frame.get());
        if (rc == 0) {
            d.decodedAny = true;
            d.refusedInARow = 0;
            size_t frames = 0;
            d.deliver(*d.frame, sink, frames);
            av_frame_unref(d.frame.get());
            if (frames > 0)
                return int64_t(frames);
            continue;
        }
        if (rc == AVERROR_EOF) {
            // Damaged data and nothing that decoded: no readable audio at all.
            if (d.skippedAny && !d.decodedAny)
                check(AVERROR_INVALIDDATA, d.name + ": decoding");
            return 0;
        }
        if (rc != AVERROR(EAGAIN)) {
            // The decoder may refuse a packet only as it gives its frame back:
            // a file cut inside its last frame leaves a few bytes of one.
            d.skipDamaged(rc);
            if (++d.refusedInARow > Impl::mostRefusedInARow)
                throw MediaError(d.name + ": decoder stalled");
            continue;
        }
        if (d.inputEnded) {
            // EAGAIN after the flush packet cannot happen; guard against a loop.
            throw MediaError(d.name + ": decoder stalled");
        }
        const int read = av_read_frame(d.input.get(), d.packet.get());
        if (read == AVERROR_EOF) {
            d.inputEnded = true;
            check(avcodec_send_packet(d.codec.get(), nullptr), d.name + ": decoding");
            continue;
        }
        check(read, d.name + ": reading");
        if (d.packet->stream_index == d.streamIndex) {
            const int sent = avcodec_send_packet(d.codec.get(), d.packet.get());
            if (sent < 0)
                d.skipDamaged(sent);
            d.refusedInARow = 0;
        }
        av_packet_unref(d.packet.get());
    }
}

int64_t AudioFileReader::read(const Sink& sink)
{
    while (readSome(sink) > 0) {
    }
    return impl_->delivered;
}

} // namespace ostrel
