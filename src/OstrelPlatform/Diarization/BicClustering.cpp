/*
 * Computes the criterion from running sums. GaussianStats keeps the frame count, the per-dimension
 * sum and the lower triangle of the summed outer products, so merging two stretches is plain
 * addition and the covariance is rebuilt only when its log-determinant is needed. changePoints
 * slides a split through a run of frames and keeps the strongest positive gains at least a window
 * apart. agglomerate and linkageClusters both turn per-item statistics into labels: the first
 * repeatedly merges the lowest-gain pair, and the second merges in order of similarity and then
 * sets the count by gain.
 */
#include "OstrelPlatform/Diarization/BicClustering.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::diarization::BicClustering {

namespace {
// Added to each diagonal entry of the covariance, so a stretch with fewer frames than dimensions
// still gives a positive-definite matrix.
constexpr double ridge = 0.01; // features are normalised to unit variance per recording
}

GaussianStats::GaussianStats(int d)
    : dims(d)
    , sum(std::size_t(d), 0.0)
    , outer(std::size_t(d) * std::size_t(d), 0.0)
{
}

// Fills only the lower triangle (j <= i) of outer, which logDetCovariance reads and mirrors.
// Products are formed in double.
void GaussianStats::add(const float* x)
{
    count += 1;
    for (int i = 0; i < dims; ++i) {
        sum[std::size_t(i)] += x[i];
        double* row = outer.data() + std::size_t(i) * std::size_t(dims);
        for (int j = 0; j <= i; ++j)
            row[j] += double(x[i]) * x[j];
    }
}

// Adds counts and sums element by element, which gives the same statistics as adding both frame
// sets one by one. Both sides must have the same dims.
void GaussianStats::merge(const GaussianStats& other)
{
    count += other.count;
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] += other.sum[i];
    for (std::size_t i = 0; i < outer.size(); ++i)
        outer[i] += other.outer[i];
}

// Builds the covariance as E[xx^T] minus mean mean^T, adds the ridge to the diagonal, and takes
// log|C| as twice the sum of the logs of the Cholesky factor's diagonal. Empty statistics give 0.
double GaussianStats::logDetCovariance() const
{
    if (count <= 0)
        return 0;
    Eigen::MatrixXd c(dims, dims);
    for (int i = 0; i < dims; ++i)
        for (int j = 0; j <= i; ++j) {
            const double v = outer[std::size_t(i) * std::size_t(dims) + std::size_t(j)] / count
                - sum[std::size_t(i)] / count * (sum[std::size_t(j)] / count);
            c(i, j) = c(j, i) = v + (i == j ? ridge : 0.0);
        }
    const Eigen::LLT<Eigen::MatrixXd> llt(c);
    // If the factorisation still fails, it returns the log-determinant of ridge alone on the
    // diagonal, dims * log 0.01.
    if (llt.info() != Eigen::Success)
        return dims * std::log(ridge);
    double logDet = 0;
    for (int i = 0; i < dims; ++i)
        logDet += 2 * std::log(llt.matrixL()(i, i));
    return logDet;
}

namespace {

// Pools a and b and returns half of (n log|C_ab| - n_a log|C_a| - n_b log|C_b|), less lambda times
// the penalty. Callers pass the log-determinants of a and b so they can be cached. The penalty
// counts d means plus d(d+1)/2 covariance entries: with d = 13 that is 13 + 91 = 104, so the
// penalty is 52 log n of the pooled count.
double gain(const GaussianStats& a, double logDetA, const GaussianStats& b, double logDetB, double lambda)
{
    GaussianStats both = a;
    both.merge(b);
    const double d = a.dims;
    const double penalty = 0.5 * (d + 0.5 * d * (d + 1)) * std::log(both.count);
    return 0.5 * (both.count * both.logDetCovariance() - a.count * logDetA - b.count * logDetB) - lambda * penalty;
}

// Cluster numbers 0, 1 ... in order of first appearance, from each item's owner.
std::vector<int> numberedInOrder(const std::vector<int>& owner)
{
    // The owner values index this table, so each must lie in 0..owner.size()-1. For example,
    // owners {2, 2, 0} give labels {0, 0, 1}.
    std::vector<int> number(owner.size(), -1);
    std::vector<int> labels(owner.size());
    int next = 0;
    for (std::size_t i = 0; i < owner.size(); ++i) {
        if (number[std::size_t(owner[i])] < 0)
            number[std::size_t(owner[i])] = next++;
        labels[i] = number[std::size_t(owner[i])];
    }
    return labels;
}

} // namespace

// Recomputes both log-determinants on each call, where agglomerate caches them.
double bicGain(const GaussianStats& a, const GaussianStats& b, double lambda)
{
    return gain(a, a.logDetCovariance(), b, b.logDetCovariance(), lambda);
}

std::vector<int> changePoints(const float* frames, int count, int dims, int window, int step, double lambda)
{
    // A candidate needs at least margin frames on each side, and each side spans up to window
    // frames. With window 100, step 10 and count 250, the candidates are 50, 60, ..., 200.
    const int margin = window / 2; // a side shorter than this says too little
    std::vector<std::pair<int, double>> candidates;
    for (int c = margin; c + margin <= count; c += step) {
        GaussianStats left(dims), right(dims);
        for (int t = std::max(0, c - window); t < c; ++t)
            left.add(frames + std::size_t(t) * std::size_t(dims));
        for (int t = c; t < std::min(count, c + window); ++t)
            right.add(frames + std::size_t(t) * std::size_t(dims));
        candidates.emplace_back(c, bicGain(left, right, lambda));
    }
    // Strongest first; each keeps its neighbourhood.
    std::vector<int> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // stable_sort keeps equal gains in frame order, so among ties the earlier point is tried
    // first.
    std::stable_sort(order.begin(), order.end(),
        [&](int a, int b) { return candidates[std::size_t(a)].second > candidates[std::size_t(b)].second; });
    std::vector<int> points;
    for (int i : order) {
        const auto [at, g] = candidates[std::size_t(i)];
        // Once a gain is 0 or below, every later one is too, so none of them marks a change.
        if (g <= 0)
            break;
        // `at` is copied in: clang before 16 cannot capture a structured binding.
        if (std::all_of(points.begin(), points.end(), [&, at = at](int p) { return std::abs(p - at) >= window; }))
            points.push_back(at);
    }
    // The result is in frame order, not in order of strength.
    std::sort(points.begin(), points.end());
    return points;
}

std::vector<int> agglomerate(std::vector<GaussianStats> items, double lambda)
{
    const std::size_t n = items.size();
    std::vector<int> owner(n);
    for (std::size_t i = 0; i < n; ++i)
        owner[i] = int(i);
    std::vector<double> logDet(n);
    for (std::size_t i = 0; i < n; ++i)
        logDet[i] = items[i].logDetCovariance();
    // g holds gains only in the upper triangle (i < j), at index i * n + j.
    std::vector<double> g(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            g[i * n + j] = gain(items[i], logDet[i], items[j], logDet[j], lambda);
    std::vector<bool> active(n, true);
    // Each pass merges at most one pair, so there are at most n - 1 merges.
    for (std::size_t remaining = n; remaining > 1; --remaining) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t bi = 0, bj = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!active[i])
                continue;
            for (std::size_t j = i + 1; j < n; ++j)
                if (active[j] && g[i * n + j] < best) {
                    best = g[i * n + j];
                    bi = i;
                    bj = j;
                }
        }
        // If the lowest gain is 0 or more, every remaining pair is better modelled apart, and
        // merging stops.
        if (best >= 0)
            break;
        // bj folds into bi, the lower index. Every owner entry that points at bj is rewritten, so
        // items merged into bj earlier follow it.
        items[bi].merge(items[bj]);
        logDet[bi] = items[bi].logDetCovariance();
        active[bj] = false;
        for (auto& o : owner)
            if (o == int(bj))
                o = int(bi);
        // Only the gains involving the merged item change; every other pair keeps its cached
        // value.
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == bi)
                continue;
            const double v = gain(items[bi], logDet[bi], items[k], logDet[k], lambda);
            g[std::min(k, bi) * n + std::max(k, bi)] = v;
        }
    }
    return numberedInOrder(owner);
}

std::vector<int> linkageClusters(const std::vector<double>& similarity, std::vector<GaussianStats> items, double lambda,
    int maxClusters)
{
    const std::size_t n = items.size();
    if (n == 0)
        return {};
    std::vector<double> s(similarity);
    std::vector<double> size(n, 1.0);
    std::vector<bool> active(n, true);
    // Each active row's most similar active partner, rescanned only when it
    // merges away: the whole tree in about n^2 steps.
    std::vector<std::size_t> partner(n, 0);
    // Finds the most similar active row to i. A row with no active partner points to itself.
    const auto rescan = [&](std::size_t i) {
        double best = -std::numeric_limits<double>::infinity();
        partner[i] = i;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i && active[j] && s[i * n + j] > best) {
                best = s[i * n + j];
                partner[i] = j;
            }
    };
    for (std::size_t i = 0; i < n; ++i)
        rescan(i);
    struct Merge {
        std::size_t into, from;
        double gain;
    };
    std::vector<Merge> merges;
    // keep is at least 1, so a maxClusters of 0 or less behaves as 1.
    const auto keep = std::size_t(std::max(maxClusters, 1));
    for (std::size_t remaining = n; remaining > 1; --remaining) {
        // Picks the active row whose cached best similarity is highest, and pairs it with that
        // partner.
        std::size_t a = n;
        for (std::size_t i = 0; i < n; ++i)
            if (active[i] && (a == n || s[i * n + partner[i]] > s[a * n + partner[a]]))
                a = i;
        std::size_t b = partner[a];
        if (b < a)
            std::swap(a, b);
        // Only the last merges can be undone; the criterion is needed there only.
        const double g = remaining <= keep ? bicGain(items[a], items[b], lambda) : 0.0;
        merges.push_back({a, b, g});
        items[a].merge(items[b]);
        active[b] = false;
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == a)
                continue;
            // Applies average linkage: the merged row's similarity to k is the size-weighted mean.
            // Sizes 2 and 1 with similarities 0.6 and 0.3 give (1.2 + 0.3) / 3 = 0.5.
            const double v = (size[a] * s[a * n + k] + size[b] * s[b * n + k]) / (size[a] + size[b]);
            s[a * n + k] = s[k * n + a] = v;
        }
        size[a] += size[b];
        // Rescans a itself and every row whose partner was a or b. Any other row switches to a
        // only if its new similarity beats the current best.
        for (std::size_t k = 0; k < n; ++k)
            if (active[k] && (k == a || partner[k] == a || partner[k] == b))
                rescan(k);
            else if (active[k] && s[k * n + a] > s[k * n + partner[k]])
                partner[k] = a;
    }
    // Undoes trailing merges while their gain is positive, at most keep - 1 of them. With keep 4
    // and last gains -1, 2, 3 in merge order, the last two are undone, which leaves three
    // clusters.
    std::size_t undone = 0;
    while (undone + 1 < keep && undone < merges.size() && merges[merges.size() - 1 - undone].gain > 0)
        ++undone;
    std::vector<int> owner(n);
    for (std::size_t i = 0; i < n; ++i)
        owner[i] = int(i);
    // Replays the kept merges in order, so items pulled into a row earlier follow it into later
    // merges.
    for (std::size_t m = 0; m + undone < merges.size(); ++m)
        for (auto& o : owner)
            if (o == int(merges[m].from))
                o = int(merges[m].into);
    return numberedInOrder(owner);
}

} // namespace ostrel::diarization::BicClustering
