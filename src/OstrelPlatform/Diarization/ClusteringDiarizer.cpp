/*
 * Turns 16 kHz samples into speaker segments. Mel cepstra give frame energies, which mark the
 * speech regions. The speech frames become normalised rows of cepstra, deltas and pitch.
 * initialClusters picks the better of two clusterings of change-point segments, and resegment
 * refines those labels with per-cluster mixtures and Viterbi decoding. diarize then splits the
 * labels into runs, folds short runs into their neighbours, and names the speakers S1, S2 and so
 * on in order of appearance. Rows index speech frames only, and frameOf leads back to frame
 * numbers.
 */
#include "OstrelPlatform/Diarization/ClusteringDiarizer.hpp"

#include "OstrelPlatform/Diarization/BicClustering.hpp"
#include "OstrelSignal/MelCepstrum.hpp"
#include "OstrelSignal/PitchTracker.hpp"
#include "OstrelPlatform/Diarization/SpeakerGmm.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace ostrel::diarization {

namespace {

// One frame is 10 ms; diarize uses this to convert between frame indices and seconds.
constexpr double frameSeconds = 0.01;

// Loud frames, short bursts dropped, then held for the hangover.
std::vector<bool> speechFrames(const MelCepstrum& f, const DiarizerConfig& config)
{
    std::vector<float> sorted(f.energyDb);
    std::sort(sorted.begin(), sorted.end());
    // The noise level is the 10th-percentile frame energy. Speech must beat it by
    // speechAboveNoiseDb and must also beat the absolute floor. With noise at -60 dB, a margin of
    // 15 and a floor of -50, the threshold is -45 dB.
    const double noise = sorted.empty() ? -120.0 : sorted[sorted.size() / 10];
    const double threshold = std::max(config.speechFloorDb, noise + config.speechAboveNoiseDb);
    std::vector<bool> loud(std::size_t(f.count), false);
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
        // Clears loud runs shorter than minSpeechFrames, so clicks do not open a region.
        if (end - t < config.minSpeechFrames)
            std::fill(loud.begin() + t, loud.begin() + end, false);
        t = end;
    }
    std::vector<bool> speech(std::size_t(f.count), false);
    int hold = 0;
    for (int t = 0; t < f.count; ++t) {
        // Each loud frame marks itself and the next hangoverFrames frames as speech. With a
        // hangover of 20, a loud run ending at frame 99 keeps frames up to 119 as speech.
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
    int length() const { return end - begin; }
};

// Returns half-open [begin, end) ranges of consecutive true flags, in order.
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

// The speech frames as rows of features, normalised over the recording so
// that the channel and the recording's level do not pass for a voice.
struct Features {
    int rows = 0;
    int dims = 0;              // cepstra, their deltas, pitch
    std::vector<float> values; // rows x dims
    std::vector<Range> regions; // speech regions in rows
    std::vector<int> frameOf;   // frame index of each row
};

// Standardises one column to zero mean and unit deviation. The statistics come only from rows
// where use is true, or from every row when use is empty, but every row is rewritten. The variance
// floor of 1e-8 keeps a constant column from dividing by zero. If no row counts, the column is
// left unchanged.
void normaliseColumn(std::vector<float>& values, int dims, int column, const std::vector<bool>& use)
{
    double sum = 0, square = 0, n = 0;
    const std::size_t rows = values.size() / std::size_t(dims);
    for (std::size_t r = 0; r < rows; ++r)
        if (use.empty() || use[r]) {
            const double v = values[r * std::size_t(dims) + std::size_t(column)];
            sum += v;
            square += v * v;
            ++n;
        }
    if (n == 0)
        return;
    const double mean = sum / n;
    const double deviation = std::sqrt(std::max(square / n - mean * mean, 1e-8));
    for (std::size_t r = 0; r < rows; ++r) {
        float& v = values[r * std::size_t(dims) + std::size_t(column)];
        v = float((v - mean) / deviation);
    }
}

// Builds a row only for frames inside regions. Each row holds n cepstra, n deltas and one pitch
// value in semitones relative to 100 Hz: 200 Hz gives 12, and unvoiced frames give 0. Deltas and
// pitch are computed over the whole recording before the speech frames are picked. f.regions gives
// the same regions as row ranges.
Features speechFeatures(std::span<const float> samples, const MelCepstrum& cep, const std::vector<Range>& regions,
    const std::vector<bool>& speech, double pitchWeight)
{
    const int n = cep.coefficients;
    const auto deltas = regressionDeltas(cep.cepstra, n);
    const auto f0 = PitchTracker::track(samples, cep.count, speech);
    Features f;
    f.dims = 2 * n + 1;
    std::vector<bool> voiced;
    for (const auto& region : regions) {
        f.regions.push_back({f.rows, f.rows + region.length()});
        for (int t = region.begin; t < region.end; ++t) {
            const float* c = cep.cepstra.data() + std::size_t(t) * std::size_t(n);
            const float* d = deltas.data() + std::size_t(t) * std::size_t(n);
            f.values.insert(f.values.end(), c, c + n);
            f.values.insert(f.values.end(), d, d + n);
            const float hz = f0[std::size_t(t)];
            f.values.push_back(hz > 0 ? float(12 * std::log2(hz / 100.0)) : 0.0f); // semitones
            voiced.push_back(hz > 0);
            f.frameOf.push_back(t);
            ++f.rows;
        }
    }
    for (int k = 0; k < 2 * n; ++k)
        normaliseColumn(f.values, f.dims, k, {});
    // Pitch: normalised over voiced frames, carried across unvoiced ones
    // (linear between voiced neighbours, held at the ends of a region).
    const int p = f.dims - 1;
    // This also rewrites the unvoiced rows, but only voiced rows set the mean and spread. The
    // unvoiced values are replaced just below.
    normaliseColumn(f.values, f.dims, p, voiced);
    const auto at = [&](int r) -> float& { return f.values[std::size_t(r) * std::size_t(f.dims) + std::size_t(p)]; };
    // previous is the last voiced row seen, and r == region.end closes the region. With voiced
    // rows 2 and 6 at values 1 and 3, rows 3 to 5 get 1.5, 2 and 2.5; earlier rows take 1 and
    // later rows take 3. A region with no voiced row gets 0 throughout.
    for (const auto& region : f.regions) {
        int previous = -1;
        for (int r = region.begin; r <= region.end; ++r) {
            if (r < region.end && !voiced[std::size_t(r)])
                continue;
            const float left = previous >= 0 ? at(previous) : (r < region.end ? at(r) : 0.0f);
            const float right = r < region.end ? at(r) : left;
            for (int u = previous + 1 < region.begin ? region.begin : previous + 1; u < r; ++u)
                at(u) = previous < 0 ? right : left + (right - left) * float(u - previous) / float(r - previous);
            previous = r < region.end ? r : previous;
        }
    }
    // The weight sets how much pitch counts against the unit-variance cepstra in every later model
    // and distance.
    for (int r = 0; r < f.rows; ++r)
        at(r) = float(at(r) * pitchWeight);
    return f;
}

// Cosine similarity of segments described by the mean and the spread of
// each feature, centred over the recording: what the segments share (the
// channel, the language) cancels and the voices stay apart.
std::vector<double> segmentSimilarity(const std::vector<float>& frames, int dims, const std::vector<Range>& segments,
    const std::vector<int>& chosen)
{
    const std::size_t n = chosen.size(), width = 2 * std::size_t(dims);
    std::vector<double> e(n * width, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const Range s = segments[std::size_t(chosen[i])];
        double* out = e.data() + i * width;
        for (int r = s.begin; r < s.end; ++r)
            for (int d = 0; d < dims; ++d) {
                const double v = frames[std::size_t(r) * std::size_t(dims) + std::size_t(d)];
                out[d] += v;
                out[dims + d] += v * v;
            }
        for (int d = 0; d < dims; ++d) {
            const double mean = out[d] / s.length();
            out[dims + d] = std::sqrt(std::max(out[dims + d] / s.length() - mean * mean, 0.0));
            out[d] = mean;
        }
    }
    std::vector<double> centre(width, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t d = 0; d < width; ++d)
            centre[d] += e[i * width + d] / double(n);
    for (std::size_t i = 0; i < n; ++i) {
        double norm = 0;
        for (std::size_t d = 0; d < width; ++d) {
            e[i * width + d] -= centre[d];
            norm += e[i * width + d] * e[i * width + d];
        }
        norm = std::sqrt(norm) + 1e-9;
        for (std::size_t d = 0; d < width; ++d)
            e[i * width + d] /= norm;
    }
    std::vector<double> similarity(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) {
            double dot = 0;
            for (std::size_t d = 0; d < width; ++d)
                dot += e[i * width + d] * e[j * width + d];
            similarity[i * n + j] = similarity[j * n + i] = dot;
        }
    return similarity;
}

// A cluster per row from a cluster per long segment: shorter segments take
// the cluster of the nearest long one.
std::vector<int> rowClusters(int rows, const std::vector<Range>& segments, const std::vector<int>& longOnes,
    const std::vector<int>& clusters)
{
    std::vector<int> rowCluster(std::size_t(rows), 0);
    std::size_t next = 0;
    for (std::size_t s = 0; s < segments.size() && !longOnes.empty(); ++s) {
        while (next + 1 < longOnes.size() && std::size_t(longOnes[next + 1]) <= s)
            ++next;
        // The nearest long segment: the last one at or before s, or the next one.
        std::size_t pick = next;
        if (std::size_t(longOnes[pick]) > s)
            pick = 0;
        else if (pick + 1 < longOnes.size()
            && segments[std::size_t(longOnes[pick + 1])].begin - segments[s].end
                < segments[s].begin - segments[std::size_t(longOnes[pick])].end)
            ++pick;
        for (int r = segments[s].begin; r < segments[s].end; ++r)
            rowCluster[std::size_t(r)] = clusters[pick];
    }
    return rowCluster;
}

// The segments of at least minClusterFrames, with their statistics.
std::pair<std::vector<int>, std::vector<BicClustering::GaussianStats>> longSegments(const std::vector<float>& frames,
    int dims, const std::vector<Range>& segments, int minFrames)
{
    std::vector<BicClustering::GaussianStats> stats;
    std::vector<int> longOnes;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        if (segments[s].length() < minFrames)
            continue;
        BicClustering::GaussianStats g(dims);
        for (int r = segments[s].begin; r < segments[s].end; ++r)
            g.add(frames.data() + std::size_t(r) * std::size_t(dims));
        stats.push_back(std::move(g));
        longOnes.push_back(int(s));
    }
    return {longOnes, stats};
}

// How well one Gaussian per cluster explains the rows, less the criterion's
// price of each cluster's parameters.
double partitionScore(const std::vector<float>& frames, int dims, const std::vector<int>& rowCluster, double lambda)
{
    std::map<int, BicClustering::GaussianStats> clusters;
    for (std::size_t r = 0; r < rowCluster.size(); ++r)
        clusters.try_emplace(rowCluster[r], dims).first->second.add(frames.data() + r * std::size_t(dims));
    const double parameters = dims + 0.5 * dims * (dims + 1);
    double score = -lambda * 0.5 * parameters * double(clusters.size()) * std::log(std::max<double>(double(rowCluster.size()), 1.0));
    for (const auto& [label, g] : clusters)
        score -= 0.5 * g.count * g.logDetCovariance();
    return score;
}

// Speaker change points split the regions, and two clusterings of the
// segments are weighed by the criterion on all rows: merging by the criterion
// alone (reliable with many voices, but a cluster that absorbs short segments
// of two voices can end as one), and merging pieces in order of similarity
// with the count decided by the criterion (which keeps two voices apart).
// Returns a cluster per row.
std::vector<int> initialClusters(const Features& f, const DiarizerConfig& config)
{
    // Clustering uses a reduced row: the first bicCepstra columns, which are leading cepstra, plus
    // the pitch column.
    const int bicDims = config.bicCepstra + 1;
    std::vector<float> bic(std::size_t(f.rows) * std::size_t(bicDims));
    for (int r = 0; r < f.rows; ++r) {
        const float* row = f.values.data() + std::size_t(r) * std::size_t(f.dims);
        float* out = bic.data() + std::size_t(r) * std::size_t(bicDims);
        std::copy(row, row + config.bicCepstra, out);
        out[config.bicCepstra] = row[f.dims - 1];
    }
    std::vector<Range> segments, pieces;
    for (const auto& region : f.regions) {
        // Each region is searched on its own, so a segment never crosses a gap. The region's
        // length is appended to close the last segment.
        auto points = BicClustering::changePoints(bic.data() + std::size_t(region.begin) * std::size_t(bicDims),
            region.length(), bicDims, config.changeWindowFrames, config.changeStepFrames, config.changePenalty);
        points.push_back(region.length());
        int begin = region.begin;
        for (int point : points) {
            const int end = region.begin + point;
            segments.push_back({begin, end});
            // Long segments in equal pieces of at most chunkFrames, so that a
            // missed change point leaves most of each voice in pieces of its own.
            const int count = end - begin < config.minClusterFrames ? 1 : (end - begin + config.chunkFrames - 1) / config.chunkFrames;
            for (int k = 0; k < count; ++k)
                pieces.push_back({begin + (end - begin) * k / count, begin + (end - begin) * (k + 1) / count});
            begin = end;
        }
    }
    auto [longOnes, stats] = longSegments(bic, bicDims, segments, config.minClusterFrames);
    // If no segment is long enough to model, all speech is treated as one speaker.
    if (longOnes.empty())
        return std::vector<int>(std::size_t(f.rows), 0);
    const auto byCriterion
        = rowClusters(f.rows, segments, longOnes, BicClustering::agglomerate(std::move(stats), config.clusterPenalty));
    auto [longPieces, pieceStats] = longSegments(bic, bicDims, pieces, config.minClusterFrames);
    const auto byLinkage = rowClusters(f.rows, pieces, longPieces,
        BicClustering::linkageClusters(segmentSimilarity(bic, bicDims, pieces, longPieces), std::move(pieceStats),
            config.clusterPenalty, config.maxSpeakers));
    // On a tie, the criterion's clustering is kept.
    return partitionScore(bic, bicDims, byLinkage, config.clusterPenalty)
            > partitionScore(bic, bicDims, byCriterion, config.clusterPenalty)
        ? byLinkage
        : byCriterion;
}

// Best label sequence under per-row log-likelihoods with a cost for every
// change of speaker (a smaller one at the start of a region).
std::vector<int> viterbi(const std::vector<double>& ll, int speakers, const Features& f, const DiarizerConfig& config)
{
    const auto K = std::size_t(speakers);
    std::vector<int> from(std::size_t(f.rows) * K, 0);
    // Scores start from row 0's likelihoods, so ll must hold rows x K values.
    std::vector<double> score(ll.begin(), ll.begin() + std::ptrdiff_t(K)), next(K);
    std::vector<bool> regionStart(std::size_t(f.rows), false);
    for (const auto& region : f.regions)
        regionStart[std::size_t(region.begin)] = true;
    for (int r = 1; r < f.rows; ++r) {
        // The first row of each region uses gapSwitchPenalty, so a change across silence is priced
        // apart from one within speech.
        const double penalty = regionStart[std::size_t(r)] ? config.gapSwitchPenalty : config.switchPenalty;
        const auto best = std::size_t(std::max_element(score.begin(), score.end()) - score.begin());
        for (std::size_t k = 0; k < K; ++k) {
            const bool change = score[best] - penalty > score[k] && best != k;
            from[std::size_t(r) * K + k] = int(change ? best : k);
            next[k] = (change ? score[best] - penalty : score[k]) + ll[std::size_t(r) * K + k];
        }
        std::swap(score, next);
    }
    std::vector<int> labels(std::size_t(f.rows));
    int k = int(std::max_element(score.begin(), score.end()) - score.begin());
    for (int r = f.rows - 1; r >= 0; --r) {
        labels[std::size_t(r)] = k;
        k = from[std::size_t(r) * K + std::size_t(k)];
    }
    return labels;
}

// Numbers clusters 0..n-1 in order of first appearance.
int renumber(std::vector<int>& labels)
{
    std::map<int, int> number;
    for (int& l : labels)
        l = number.try_emplace(l, int(number.size())).first->second;
    return int(number.size());
}

// Mixtures per cluster and Viterbi, repeated; a cluster with too little
// speech to be a speaker gives its frames to the others.
std::vector<int> resegment(const Features& f, std::vector<int> labels, const DiarizerConfig& config)
{
    // Each pass trains one mixture per label on its rows, scores every row under every mixture,
    // and decodes new labels. Passes stop once only one speaker is left.
    int speakers = renumber(labels);
    for (int pass = 0; pass < config.resegmentPasses && speakers > 1; ++pass) {
        std::vector<std::vector<int>> rows(static_cast<std::size_t>(speakers));
        for (int r = 0; r < f.rows; ++r)
            rows[std::size_t(labels[std::size_t(r)])].push_back(r);
        std::vector<SpeakerGmm> models;
        for (const auto& own : rows)
            models.push_back(SpeakerGmm::train(f.values.data(), f.dims, own, config.gmmComponents, config.emIterations));
        std::vector<double> ll(std::size_t(f.rows) * std::size_t(speakers));
        for (int r = 0; r < f.rows; ++r)
            for (int k = 0; k < speakers; ++k)
                ll[std::size_t(r) * std::size_t(speakers) + std::size_t(k)]
                    = models[std::size_t(k)].logLikelihood(f.values.data() + std::size_t(r) * std::size_t(f.dims));
        for (;;) {
            labels = viterbi(ll, speakers, f, config);
            std::vector<int> count(std::size_t(speakers), 0);
            for (int l : labels)
                ++count[std::size_t(l)];
            const auto smallest = std::size_t(std::min_element(count.begin(), count.end()) - count.begin());
            // When the least-used speaker has fewer than minSpeakerFrames rows, its column is
            // dropped and decoding repeats, so its rows go to whichever remaining speaker fits
            // them. This repeats until every speaker is large enough.
            if (count[smallest] >= config.minSpeakerFrames || speakers < 2)
                break;
            // Drop that speaker's column and decode again.
            std::vector<double> kept;
            kept.reserve(std::size_t(f.rows) * std::size_t(speakers - 1));
            for (int r = 0; r < f.rows; ++r)
                for (std::size_t k = 0; k < std::size_t(speakers); ++k)
                    if (k != smallest)
                        kept.push_back(ll[std::size_t(r) * std::size_t(speakers) + k]);
            ll = std::move(kept);
            --speakers;
        }
        // Renumbering closes the gaps left by dropped columns and by speakers the decoder never
        // chose, so the next pass trains models only for used labels.
        speakers = renumber(labels);
    }
    return labels;
}

} // namespace

// Only stores the path; the file is read in loadManager.
ClusteringDiarizer::ClusteringDiarizer(std::optional<std::filesystem::path> configFile)
    : configFile_(std::move(configFile))
{
}

namespace {

// Keeps a copy of the configuration; every call runs a full diarization from scratch.
class ClusteringManager : public DiarizationManager {
public:
    explicit ClusteringManager(DiarizerConfig config)
        : config_(config)
    {
    }

    std::vector<SpeakerSegment> performCompleteDiarization(std::span<const float> samples, int sampleRate,
        double atTime) override
    {
        // Rejects any rate other than the class's sampleRate before doing any work.
        if (sampleRate != ClusteringDiarizer::sampleRate)
            throw std::invalid_argument("diarizer: only 16000 Hz audio is supported");
        // diarize gives times relative to the samples; adding atTime places them in the caller's
        // timeline.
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
    // Without a file, the default configuration is used.
    const DiarizerConfig config = configFile_ ? DiarizerConfig::read(*configFile_) : DiarizerConfig{};
    MelFrontEnd probe; // the front end's tables must decode before the first call
    return std::make_unique<ClusteringManager>(config);
}

std::vector<SpeakerSegment> ClusteringDiarizer::diarize(std::span<const float> input, const DiarizerConfig& config)
{
    // A non-finite sample would spread through the per-recording
    // normalisation into every frame; it counts as silence instead.
    std::vector<float> cleaned;
    std::span<const float> samples = input;
    // The samples are copied only when one is not finite; otherwise the input is used in place.
    if (!std::all_of(input.begin(), input.end(), [](float x) { return std::isfinite(x); })) {
        cleaned.assign(input.begin(), input.end());
        for (float& x : cleaned)
            x = std::isfinite(x) ? x : 0.0f;
        samples = cleaned;
    }
    const auto cep = MelCepstrum::compute(samples, config.cepstra);
    const auto speech = speechFrames(cep, config);
    const auto regions = runs(speech);
    // If no speech is found, the result is no segments.
    if (regions.empty())
        return {};
    const auto features = speechFeatures(samples, cep, regions, speech, config.pitchWeight);
    const auto rowLabels = resegment(features, initialClusters(features, config), config);
    // Frames outside speech keep -1; only frames inside regions are read below.
    std::vector<int> labels(std::size_t(cep.count), -1);
    for (int r = 0; r < features.rows; ++r)
        labels[std::size_t(features.frameOf[std::size_t(r)])] = rowLabels[std::size_t(r)];

    // Runs of one label inside a region; short ones join their longer neighbour.
    struct Piece {
        Range range;
        int label;
        std::size_t region;
    };
    std::vector<Piece> pieces;
    // Each region is scanned on its own, so a run never crosses a region boundary.
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (int t = regions[r].begin; t < regions[r].end;) {
            int end = t;
            while (end < regions[r].end && labels[std::size_t(end)] == labels[std::size_t(t)])
                ++end;
            pieces.push_back({{t, end}, labels[std::size_t(t)], r});
            t = end;
        }
    // For example, a minSegmentSeconds of 0.5 gives 50 frames.
    const int minFrames = int(std::lround(config.minSegmentSeconds / frameSeconds));
    // Each round folds one short piece into a same-region neighbour, then joins at most one pair
    // of adjacent same-label pieces. It starts over after any change, until nothing changes. A
    // short piece alone in its region is kept.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto length = [&](std::size_t k) { return pieces[k].range.length(); };
            if (length(i) >= minFrames)
                continue;
            const bool hasLeft = i > 0 && pieces[i - 1].region == pieces[i].region;
            const bool hasRight = i + 1 < pieces.size() && pieces[i + 1].region == pieces[i].region;
            if (!hasLeft && !hasRight)
                continue;
            // The left neighbour is chosen when there is no right one, or when the left is at
            // least as long. The absorbed piece's frames take the neighbour's label.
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
        // A piece covering frames 100 to 149 spans 1.00 s to 1.51 s. Its start is the first
        // frame's time, and its end is the last frame's time plus 0.02 s.
        segments.push_back({it->second, float(p.range.begin * frameSeconds),
            float((p.range.end - 1) * frameSeconds + 0.02)});
    }
    return segments;
}

} // namespace ostrel::diarization
