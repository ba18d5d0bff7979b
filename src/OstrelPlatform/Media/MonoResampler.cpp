/*
 * Wraps one mono, float-to-float SwrContext and counts the samples fed in and the samples
 * produced. push converts chunks as they arrive. finish drains the converter, then trims or pads
 * the tail so that the total equals outputLength of everything consumed.
 */
#include "OstrelPlatform/Media/MonoResampler.hpp"

#include "OstrelPlatform/Media/FFmpegSupport.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace ostrel {

using namespace media;

struct MonoResampler::Impl {
    SwrPtr swr;
    int fromRate = 0;
    int toRate = 0;
    int64_t consumed = 0;
    int64_t produced = 0;
};

MonoResampler::MonoResampler(int fromRate, int toRate)
    : impl_(std::make_unique<Impl>())
{
    // Checked before the converter is built, so a zero or negative rate never reaches the rescale
    // in finish.
    if (fromRate <= 0 || toRate <= 0)
        throw MediaError("resampler: invalid rate");
    impl_->fromRate = fromRate;
    impl_->toRate = toRate;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    check(swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, toRate, &mono, AV_SAMPLE_FMT_FLT, fromRate, 0, nullptr),
          "resampler");
    impl_->swr.reset(raw);
    check(swr_init(raw), "resampler");
}

MonoResampler::~MonoResampler() = default;

int64_t MonoResampler::outputLength(int64_t inputLength, int fromRate, int toRate)
{
    // Rounds to the nearest value, with halves going away from zero. For example, 1001 samples
    // taken from 44100 to 16000 come to about 363.17, which rounds to 363.
    return av_rescale_rnd(inputLength, toRate, fromRate, AV_ROUND_NEAR_INF);
}

void MonoResampler::push(std::span<const float> input, std::vector<float>& out)
{
    auto& d = *impl_;
    if (input.empty())
        return; // an empty push would flush the converter
    // An upper bound on what this input plus the converter's buffered delay can yield. OUT is
    // grown by that much so the samples are converted straight into it.
    const int room = swr_get_out_samples(d.swr.get(), int(input.size()));
    check(room, "resampler");
    const size_t before = out.size();
    out.resize(before + size_t(room));
    auto* dst = reinterpret_cast<uint8_t*>(out.data() + before);
    const auto* src = reinterpret_cast<const uint8_t*>(input.data());
    const int got = swr_convert(d.swr.get(), &dst, room, &src, int(input.size()));
    if (got < 0) {
        // Drops the unused room before check throws, so OUT keeps only what earlier pushes
        // appended.
        out.resize(before);
        check(got, "resampler");
    }
    out.resize(before + size_t(got));
    d.consumed += int64_t(input.size());
    d.produced += got;
}

void MonoResampler::finish(std::vector<float>& out)
{
    auto& d = *impl_;
    // Flushing is a push of no input: it returns the converter's tail.
    for (;;) {
        const size_t before = out.size();
        // The loop only ends on a drain call that returns nothing; the 64 spare samples give each
        // call room even when the estimate is 0.
        const int room = std::max(swr_get_out_samples(d.swr.get(), 0), 0) + 64;
        out.resize(before + size_t(room));
        auto* dst = reinterpret_cast<uint8_t*>(out.data() + before);
        const int got = swr_convert(d.swr.get(), &dst, room, nullptr, 0);
        if (got < 0) {
            out.resize(before);
            check(got, "resampler");
        }
        out.resize(before + size_t(got));
        d.produced += got;
        if (got == 0)
            break;
    }
    // With 1001 samples consumed at 44100 to 16000, the target is 363. If the drain left 366
    // produced, three samples are cut from the end; if it left 361, two zeros are appended.
    const int64_t expected = outputLength(d.consumed, d.fromRate, d.toRate);
    const int64_t extra = d.produced - expected;
    if (extra > 0)
        out.resize(out.size() - size_t(std::min<int64_t>(extra, int64_t(out.size()))));
    else if (extra < 0)
        out.resize(out.size() + size_t(-extra), 0.0f);
    // Set to the target, so a second finish with no new input neither trims nor pads again.
    d.produced = expected;
}

} // namespace ostrel
