/*
 * Clusters vectors by cosine distance. agglomerate fills a full pairwise distance matrix, merges
 * the closest active pair with average linkage until the closest distance exceeds stopDistance,
 * then renumbers clusters by their first member. centroids sums each label's members and rescales
 * the sum to unit length, and assign gives every vector its nearest centre. Labels from
 * agglomerate can feed centroids, whose output assign uses to relabel items.
 */
#include "OstrelPlatform/Diarization/SpeakerClustering.hpp"

#include <cmath>
#include <limits>

namespace ostrel::diarization::SpeakerClustering {

Vector normalised(Vector v)
{
    // Squares are summed in double; a zero vector is returned untouched rather than divided by
    // zero.
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    if (sum > 0) {
        const double scale = 1 / std::sqrt(sum);
        for (float& x : v)
            x = float(x * scale);
    }
    return v;
}

double cosineDistance(const Vector& a, const Vector& b)
{
    double dot = 0;
    // When sizes differ, only the common prefix counts.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        dot += double(a[i]) * b[i];
    // 1 - dot is the cosine distance only for unit vectors: orthogonal ones give 1 and opposite
    // ones give 2.
    return 1 - dot;
}

std::vector<int> agglomerate(const std::vector<Vector>& items, double stopDistance)
{
    const std::size_t n = items.size();
    std::vector<int> owner(n);
    for (std::size_t i = 0; i < n; ++i)
        owner[i] = int(i);
    // With zero or one item there is nothing to merge, and a single item gets label 0.
    if (n < 2) {
        return std::vector<int>(n, 0);
    }
    // Lance-Williams update of average linkage on a full distance matrix.
    std::vector<double> distance(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            distance[i * n + j] = distance[j * n + i] = cosineDistance(items[i], items[j]);
    std::vector<std::size_t> size(n, 1);
    std::vector<bool> active(n, true);

    // Each pass merges one pair, so there are at most n-1 merges.
    for (std::size_t remaining = n; remaining > 1; --remaining) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t bi = 0, bj = 0;
        // Scanning i then j with a strict < keeps the first minimum, so ties go to the lowest i,
        // then the lowest j.
        for (std::size_t i = 0; i < n; ++i) {
            if (!active[i])
                continue;
            const double* row = distance.data() + i * n;
            for (std::size_t j = i + 1; j < n; ++j) {
                if (active[j] && row[j] < best) {
                    best = row[j];
                    bi = i;
                    bj = j;
                }
            }
        }
        // A distance equal to stopDistance still merges.
        if (best > stopDistance)
            break;
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == bi || k == bj)
                continue;
            // Average linkage is the size-weighted mean of the two parts' distances to k. For
            // example, sizes 2 and 1 at distances 0.3 and 0.6 give (0.6 + 0.6) / 3 = 0.4.
            const double merged = (double(size[bi]) * distance[k * n + bi] + double(size[bj]) * distance[k * n + bj])
                / double(size[bi] + size[bj]);
            distance[k * n + bi] = distance[bi * n + k] = merged;
        }
        // bi keeps the merged cluster and bj is retired. Items owned by bj move to bi, so owner
        // always holds an active root index.
        size[bi] += size[bj];
        active[bj] = false;
        for (auto& o : owner)
            if (o == int(bj))
                o = int(bi);
    }

    // Items are renumbered in order, so cluster numbers follow first appearance.
    std::vector<int> number(n, -1);
    std::vector<int> labels(n);
    int next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (number[std::size_t(owner[i])] < 0)
            number[std::size_t(owner[i])] = next++;
        labels[i] = number[std::size_t(owner[i])];
    }
    return labels;
}

std::vector<Vector> centroids(const std::vector<Vector>& items, const std::vector<int>& labels, int clusters)
{
    // Every sum takes the first item's dimension, and labels must lie in 0..clusters-1; a cluster
    // with no members stays a zero vector.
    std::vector<Vector> sums(std::size_t(clusters), Vector(items.empty() ? 0 : items[0].size(), 0.0f));
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t d = 0; d < items[i].size(); ++d)
            sums[std::size_t(labels[i])][d] += items[i][d];
    // Normalising the sum gives the same direction as normalising the mean, so no division by the
    // count is needed.
    for (auto& s : sums)
        s = normalised(std::move(s));
    return sums;
}

std::vector<int> assign(const std::vector<Vector>& items, const std::vector<Vector>& centres)
{
    std::vector<int> labels(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The strict < keeps the lowest index on ties; with no centres, every label stays 0.
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < centres.size(); ++c) {
            const double d = cosineDistance(items[i], centres[c]);
            if (d < best) {
                best = d;
                labels[i] = int(c);
            }
        }
    }
    return labels;
}

} // namespace ostrel::diarization::SpeakerClustering
