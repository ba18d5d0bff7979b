#include "OstrelPlatform/Diarization/ClusteringDiarizer.hpp"

#include "OstrelPlatform/Diarization/SpeakerClustering.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

namespace ostrel::diarization {

namespace {

using SpeakerClustering::Vector;

constexpr double frameSeconds = 0.01;
constexpr int melBlockFrames = 6000; // one minute of frames per front-end call bounds the memory

struct Frames {
    int count = 0;
    std::vector<float> energyDb;
    std::vector<float> cepstra; // count x n
};

Frames frameFeatures(std::span<const float> samples, int n)
{
    Frames f;
    f.count = MelFrontEnd::frameCount(samples.size());
    f.energyDb.resize(std::size_t(f.count));
    f.cepstra.resize(std::size_t(f.count) * std::size_t(n));
    for (int t = 0; t < f.count; ++t) {
        double sum = 0;
        for (int i = 0; i < MelFrontEnd::fftLength; ++i) {
            const double x = samples[std::size_t(t) * MelFrontEnd::hop + std::size_t(i)];
            sum += x * x;
        }
        f.energyDb[std::size_t(t)] = float(10 * std::log10(sum / MelFrontEnd::fftLength + 1e-12));
    }
    // DCT-II rows c1 ... cn of the 64 log-mel values.
    std::vector<float> dct(std::size_t(n) * MelFrontEnd::bands);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < MelFrontEnd::bands; ++j)
            dct[std::size_t(k) * MelFrontEnd::bands + std::size_t(j)]
                = float(std::cos(std::numbers::pi * (k + 1) * (j + 0.5) / MelFrontEnd::bands));

    MelFrontEnd mel;
    for (int first = 0; first < f.count; first += melBlockFrames) {
        const int frames = std::min(melBlockFrames, f.count - first);
        const auto block = samples.subspan(std::size_t(first) * MelFrontEnd::hop,
            std::size_t(frames - 1) * MelFrontEnd::hop + MelFrontEnd::fftLength);
        const auto out = mel.logMel(block);
        for (int t = 0; t < out.frames; ++t) {
            const float* row = out.data.data() + std::size_t(t) * MelFrontEnd::bands;
            float* c = f.cepstra.data() + std::size_t(first + t) * std::size_t(n);
            for (int k = 0; k < n; ++k) {
                const float* basis = dct.data() + std::size_t(k) * MelFrontEnd::bands;
                float acc = 0;
                for (int j = 0; j < MelFrontEnd::bands; ++j)
                    acc += basis[j] * row[j];
                c[k] = acc;
            }
        }
    }
    return f;
}

// Loud frames, short bursts dropped, then held for the hangover.
std::vector<bool> speechFrames(const Frames& f, const DiarizerConfig& config, std::vector<bool>& loud)
{
    std::vector<float> sorted(f.energyDb);
    std::sort(sorted.begin(), sorted.end());
    const double noise = sorted.empty() ? -120.0 : sorted[sorted.size() / 10];
    const double threshold = std::max(config.speechFloorDb, noise + config.speechAboveNoiseDb);
    loud.assign(std::size_t(f.count), false);
    for (int t = 0; t < f.count; ++t)
        loud[std::size_t(t)] = f.energyDb[std::size_t(t)] > threshold;
    for (int t = 0; t < f.count;) {
        if (!loud[std::size_t(t)]) {
            ++t;
            continue;
        }
        int end = t;
        while (end < f.count && loud[std::size_t(end)])
            ++end;
        if (end - t < config.minSpeechFrames)
            std::fill(loud.begin() + t, loud.begin() + end, false);
        t = end;
    }
    std::vector<bool> speech(std::size_t(f.count), false);
    int hold = 0;
    for (int t = 0; t < f.count; ++t) {
        if (loud[std::size_t(t)])
            hold = config.hangoverFrames + 1;
        if (hold > 0) {
            speech[std::size_t(t)] = true;
            --hold;
        }
    }
    return speech;
}

struct Range {
    int begin = 0;
    int end = 0;
};

std::vector<Range> runs(const std::vector<bool>& flags)
{
    std::vector<Range> result;
    for (int t = 0; t < int(flags.size());) {
        if (!flags[std::size_t(t)]) {
            ++t;
            continue;
        }
        int end = t;
        while (end < int(flags.size()) && flags[std::size_t(end)])
            ++end;
        result.push_back({t, end});
        t = end;
    }
    return result;
}

std::vector<Range> windowsOver(const Range& region, const DiarizerConfig& config)
{
    std::vector<Range> windows;
    if (region.end - region.begin <= config.windowFrames)
        return {region};
    int start = region.begin;
    for (; start + config.windowFrames <= region.end; start += config.hopFrames)
        windows.push_back({start, start + config.windowFrames});
    if (windows.back().end < region.end)
        windows.push_back({region.end - config.windowFrames, region.end});
    return windows;
}

// Mean and standard deviation of the cepstra over the window's loud frames.
Vector embedding(const Frames& f, const std::vector<bool>& loud, const Range& w, int n)
{
    Vector mean(std::size_t(n), 0.0f), square(std::size_t(n), 0.0f);
    int used = 0;
    for (int pass = 0; pass < 2 && used == 0; ++pass) {
        for (int t = w.begin; t < w.end; ++t) {
            if (pass == 0 && !loud[std::size_t(t)])
                continue;
            const float* c = f.cepstra.data() + std::size_t(t) * std::size_t(n);
            for (int k = 0; k < n; ++k) {
                mean[std::size_t(k)] += c[k];
                square[std::size_t(k)] += c[k] * c[k];
            }
            ++used;
        }
    }
    Vector e(std::size_t(2 * n));
    for (int k = 0; k < n; ++k) {
        const double m = mean[std::size_t(k)] / used;
        e[std::size_t(k)] = float(m);
        e[std::size_t(n + k)] = float(std::sqrt(std::max(0.0, square[std::size_t(k)] / used - m * m)));
    }
    return e;
}

std::vector<int> clusterWindows(std::vector<Vector> raw, const DiarizerConfig& config)
{
    const std::size_t n = raw.size();
    const std::size_t dims = raw[0].size();
    Vector centre(dims, 0.0f);
    for (const auto& e : raw)
        for (std::size_t d = 0; d < dims; ++d)
            centre[d] += e[d] / float(n);
    std::vector<Vector> unit;
    unit.reserve(n);
    for (auto& e : raw) {
        for (std::size_t d = 0; d < dims; ++d)
            e[d] -= centre[d];
        e.push_back(float(config.embeddingBias));
        unit.push_back(SpeakerClustering::normalised(std::move(e)));
    }

    // Cluster a uniform sample when there are many windows, then assign all.
    const std::size_t step = (n + std::size_t(config.maxClusteredWindows) - 1) / std::size_t(config.maxClusteredWindows);
    std::vector<Vector> sample;
    for (std::size_t i = 0; i < n; i += step)
        sample.push_back(unit[i]);
    const auto sampleLabels = SpeakerClustering::agglomerate(sample, config.stopDistance);
    int clusters = sampleLabels.empty() ? 0 : *std::max_element(sampleLabels.begin(), sampleLabels.end()) + 1;
    auto centres = SpeakerClustering::centroids(sample, sampleLabels, clusters);
    auto labels = SpeakerClustering::assign(unit, centres);

    // Fold clusters too small to be a speaker into their nearest neighbour.
    for (;;) {
        std::vector<int> counts(std::size_t(clusters), 0);
        for (int l : labels)
            ++counts[std::size_t(l)];
        int smallest = -1;
        for (int c = 0; c < clusters; ++c)
            if (double(counts[std::size_t(c)]) < config.minClusterShare * double(n)
                && (smallest < 0 || counts[std::size_t(c)] < counts[std::size_t(smallest)]))
                smallest = c;
        if (smallest < 0 || clusters < 2)
            break;
        centres.erase(centres.begin() + smallest);
        --clusters;
        labels = SpeakerClustering::assign(unit, centres);
        centres = SpeakerClustering::centroids(unit, labels, clusters);
        labels = SpeakerClustering::assign(unit, centres);
    }

    // Average linkage can split one voice by what is said; clusters whose
    // centres lie close together are one speaker.
    while (clusters > 1) {
        double best = config.centreMergeDistance;
        int bi = -1, bj = -1;
        for (int i = 0; i < clusters; ++i)
            for (int j = i + 1; j < clusters; ++j) {
                const double d = SpeakerClustering::cosineDistance(centres[std::size_t(i)], centres[std::size_t(j)]);
                if (d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        if (bi < 0)
            break;
        for (int& l : labels)
            l = l == bj ? bi : (l > bj ? l - 1 : l);
        --clusters;
        centres = SpeakerClustering::centroids(unit, labels, clusters);
        labels = SpeakerClustering::assign(unit, centres);
    }
    return labels;
}

void smooth(std::vector<int>& labels, const Range& region, int width)
{
    const int half = width / 2;
    std::vector<int> source(labels.begin() + region.begin, labels.begin() + region.end);
    std::map<int, int> counts;
    const int n = int(source.size());
    for (int i = 0; i < n; ++i) {
        counts.clear();
        for (int j = std::max(0, i - half); j <= std::min(n - 1, i + half); ++j)
            ++counts[source[std::size_t(j)]];
        int best = source[std::size_t(i)];
        for (const auto& [label, count] : counts)
            if (count > counts[best])
                best = label;
        labels[std::size_t(region.begin + i)] = best;
    }
}

} // namespace

ClusteringDiarizer::ClusteringDiarizer(std::optional<std::filesystem::path> configFile)
    : configFile_(std::move(configFile))
{
}

namespace {

class ClusteringManager : public DiarizationManager {
public:
    explicit ClusteringManager(DiarizerConfig config)
        : config_(config)
    {
    }

    std::vector<SpeakerSegment> performCompleteDiarization(std::span<const float> samples, int sampleRate,
        double atTime) override
    {
        if (sampleRate != ClusteringDiarizer::sampleRate)
            throw std::invalid_argument("diarizer: only 16000 Hz audio is supported");
        auto segments = ClusteringDiarizer::diarize(samples, config_);
        for (auto& s : segments) {
            s.start = float(s.start + atTime);
            s.end = float(s.end + atTime);
        }
        return segments;
    }

private:
    DiarizerConfig config_;
};

} // namespace

std::unique_ptr<DiarizationManager> ClusteringDiarizer::loadManager()
{
    const DiarizerConfig config = configFile_ ? DiarizerConfig::read(*configFile_) : DiarizerConfig{};
    MelFrontEnd probe; // the front end's tables must decode before the first call
    return std::make_unique<ClusteringManager>(config);
}

std::vector<SpeakerSegment> ClusteringDiarizer::diarize(std::span<const float> samples, const DiarizerConfig& config)
{
    const int n = config.cepstra;
    const Frames frames = frameFeatures(samples, n);
    std::vector<bool> loud;
    const auto speech = speechFrames(frames, config, loud);
    const auto regions = runs(speech);
    if (regions.empty())
        return {};

    std::vector<Range> windows;
    std::vector<std::size_t> regionOf;
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (const auto& w : windowsOver(regions[r], config)) {
            windows.push_back(w);
            regionOf.push_back(r);
        }
    std::vector<Vector> embeddings;
    for (const auto& w : windows)
        embeddings.push_back(embedding(frames, loud, w, n));
    const auto windowLabels = clusterWindows(std::move(embeddings), config);

    // Each speech frame takes the label of the window centred nearest to it.
    std::vector<int> labels(std::size_t(frames.count), -1);
    std::size_t w = 0;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        std::size_t first = w;
        while (w < windows.size() && regionOf[w] == r)
            ++w;
        for (int t = regions[r].begin; t < regions[r].end; ++t) {
            std::size_t best = first;
            for (std::size_t i = first; i < w; ++i)
                if (std::abs(2 * t - (windows[i].begin + windows[i].end))
                    < std::abs(2 * t - (windows[best].begin + windows[best].end)))
                    best = i;
            labels[std::size_t(t)] = windowLabels[best];
        }
        smooth(labels, regions[r], config.smoothingFrames);
    }

    // Runs of one label inside a region; short ones join their longer neighbour.
    struct Piece {
        Range range;
        int label;
        std::size_t region;
    };
    std::vector<Piece> pieces;
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (int t = regions[r].begin; t < regions[r].end;) {
            int end = t;
            while (end < regions[r].end && labels[std::size_t(end)] == labels[std::size_t(t)])
                ++end;
            pieces.push_back({{t, end}, labels[std::size_t(t)], r});
            t = end;
        }
    const int minFrames = int(std::lround(config.minSegmentSeconds / frameSeconds));
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto length = [&](std::size_t k) { return pieces[k].range.end - pieces[k].range.begin; };
            if (length(i) >= minFrames)
                continue;
            const bool hasLeft = i > 0 && pieces[i - 1].region == pieces[i].region;
            const bool hasRight = i + 1 < pieces.size() && pieces[i + 1].region == pieces[i].region;
            if (!hasLeft && !hasRight)
                continue;
            const std::size_t into = !hasRight || (hasLeft && length(i - 1) >= length(i + 1)) ? i - 1 : i + 1;
            pieces[into].range.begin = std::min(pieces[into].range.begin, pieces[i].range.begin);
            pieces[into].range.end = std::max(pieces[into].range.end, pieces[i].range.end);
            pieces.erase(pieces.begin() + std::ptrdiff_t(i));
            changed = true;
            break;
        }
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (pieces[i].region == pieces[i - 1].region && pieces[i].label == pieces[i - 1].label) {
                pieces[i - 1].range.end = pieces[i].range.end;
                pieces.erase(pieces.begin() + std::ptrdiff_t(i));
                changed = true;
                break;
            }
        }
    }

    // Speaker ids in order of appearance.
    std::map<int, std::string> names;
    std::vector<SpeakerSegment> segments;
    for (const auto& p : pieces) {
        auto [it, added] = names.try_emplace(p.label, "S" + std::to_string(names.size() + 1));
        segments.push_back({it->second, float(p.range.begin * frameSeconds),
            float((p.range.end - 1) * frameSeconds + 0.02)});
    }
    return segments;
}

} // namespace ostrel::diarization
