// Speaker change detection and clustering by the Bayesian information
// criterion: two stretches of frames are one speaker when one full-covariance
// Gaussian explains them better than two, once the second model's extra
// parameters are paid for. The penalty weight is the only knob, and it scales
// with the amount of data instead of being one distance for every recording.
#pragma once

#include <vector>

namespace ostrel::diarization::BicClustering {

// Sufficient statistics of frames under one full-covariance Gaussian.
struct GaussianStats {
    int dims = 0;
    double count = 0;
    std::vector<double> sum;   // dims
    std::vector<double> outer; // dims x dims

    explicit GaussianStats(int d = 0);
    void add(const float* frame);
    void merge(const GaussianStats& other);
    // log |covariance|, with a small ridge so short stretches stay defined.
    double logDetCovariance() const;
};

// The information gained by modelling a and b apart, less the penalty
// (lambda times half the extra parameters times log of the frame count):
// above 0 they are two speakers.
double bicGain(const GaussianStats& a, const GaussianStats& b, double lambda);

// Frame indices inside [0, count) where the speaker changes: local maxima of
// the gain between the windows either side, at least `window` frames apart.
// frames: count x dims.
std::vector<int> changePoints(const float* frames, int count, int dims, int window, int step, double lambda);

// Cluster index per item, numbered in order of first appearance: the pair
// with the lowest gain merges while that gain is below 0.
std::vector<int> agglomerate(std::vector<GaussianStats> items, double lambda);

// Cluster index per item, numbered in order of first appearance. The order of
// merges comes from `similarity` (n x n, average linkage), which ranks short
// items better than the criterion's estimates from few frames; the number of
// clusters from the criterion on the merged statistics: counting down from
// the last merge, each merge whose gain is above 0 is undone, up to
// maxClusters. One cluster when the last merge gains nothing.
std::vector<int> linkageClusters(const std::vector<double>& similarity, std::vector<GaussianStats> items, double lambda,
    int maxClusters);

} // namespace ostrel::diarization::BicClustering
