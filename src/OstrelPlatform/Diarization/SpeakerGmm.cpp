/*
 * Fits and scores a diagonal-covariance Gaussian mixture over row-major frames of dims floats.
 * train subsamples the given rows and starts from one Gaussian with their mean and variance. It
 * then repeatedly doubles the components by splitting each one, running a fixed number of EM
 * iterations after every split. refresh must follow any change to the weights or inverse variances
 * so that logNorms_ matches them, and logLikelihood reads only means_, invVars_ and logNorms_.
 */
#include "OstrelPlatform/Diarization/SpeakerGmm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ostrel::diarization {

namespace {
// Every variance is floored at this value before inversion, which bounds the density of a
// component fitted to nearly identical frames.
constexpr double varianceFloor = 0.01; // features have unit variance per recording
// Training uses at most this many frames; a longer row list is sampled at a fixed stride.
constexpr std::size_t maxTrainingFrames = 20000;
// Each component needs this many training frames, which caps the component count for short
// speakers.
constexpr int framesPerComponent = 50;
} // namespace

void SpeakerGmm::refresh()
{
    // logNorms_[c] is the log weight minus 0.5 times (D log 2π plus the log determinant), and the
    // log determinant is recovered from the inverse variances as minus the sum of their logs.
    logNorms_.resize(logWeights_.size());
    for (std::size_t c = 0; c < logWeights_.size(); ++c) {
        double logDet = 0;
        for (int d = 0; d < dims_; ++d)
            logDet -= std::log(invVars_[c * std::size_t(dims_) + std::size_t(d)]);
        logNorms_[c] = logWeights_[c] - 0.5 * (dims_ * std::log(2 * std::numbers::pi) + logDet);
    }
}

double SpeakerGmm::logLikelihood(const float* x) const
{
    double best = -std::numeric_limits<double>::infinity();
    // The thread_local scratch avoids an allocation per frame and keeps calls on different threads
    // from sharing one buffer.
    thread_local std::vector<double> parts;
    parts.resize(logNorms_.size());
    for (std::size_t c = 0; c < logNorms_.size(); ++c) {
        const double* m = means_.data() + c * std::size_t(dims_);
        const double* iv = invVars_.data() + c * std::size_t(dims_);
        double q = 0;
        for (int d = 0; d < dims_; ++d) {
            const double z = x[d] - m[d];
            q += z * z * iv[d];
        }
        parts[c] = logNorms_[c] - 0.5 * q;
        best = std::max(best, parts[c]);
    }
    double sum = 0;
    for (double p : parts)
        sum += std::exp(p - best);
    // Log-sum-exp: subtracting the largest term before exponentiating keeps the sum from
    // underflowing to zero when every part is very negative.
    return best + std::log(sum);
}

SpeakerGmm SpeakerGmm::train(const float* frames, int dims, const std::vector<int>& allRows, int components, int iterations)
{
    SpeakerGmm g;
    g.dims_ = dims;
    std::vector<int> rows;
    // The stride is ceil(size / 20000). For example, 45000 rows give stride 3 and 15000 sampled
    // rows, while 20000 or fewer give stride 1.
    const std::size_t stride = std::max<std::size_t>(1, (allRows.size() + maxTrainingFrames - 1) / maxTrainingFrames);
    for (std::size_t i = 0; i < allRows.size(); i += stride)
        rows.push_back(allRows[i]);
    const auto D = std::size_t(dims);
    // One component: the mean and variance of all frames.
    g.logWeights_ = {0.0};
    g.means_.assign(D, 0.0);
    g.invVars_.assign(D, 1.0);
    // With no rows the model is a standard normal of weight 1, so scoring still returns finite
    // values.
    if (rows.empty()) {
        g.refresh();
        return g;
    }
    std::vector<double> var(D, 0.0);
    for (int r : rows)
        for (std::size_t d = 0; d < D; ++d)
            g.means_[d] += frames[std::size_t(r) * D + d] / double(rows.size());
    for (int r : rows)
        for (std::size_t d = 0; d < D; ++d) {
            const double z = frames[std::size_t(r) * D + d] - g.means_[d];
            var[d] += z * z / double(rows.size());
        }
    for (std::size_t d = 0; d < D; ++d)
        g.invVars_[d] = 1 / std::max(var[d], varianceFloor);
    g.refresh();

    // The target is clamped to at least 1, at most components, and at most one per 50 training
    // frames. For example, 8 components with 230 rows give min(8, 4) = 4.
    const int target = std::max(1, std::min(components, int(rows.size()) / framesPerComponent));
    std::vector<double> post;
    // Splits double the count, so the result is the largest power of two not above the target: a
    // target of 6 ends at 4, and a target of 1 never splits.
    while (g.components() * 2 <= target) {
        // Split every component along its standard deviation.
        const std::size_t k = std::size_t(g.components());
        std::vector<double> means, invVars, logWeights;
        for (std::size_t c = 0; c < k; ++c)
            for (double sign : {-1.0, 1.0}) {
                for (std::size_t d = 0; d < D; ++d) {
                    // Each child sits 0.2 standard deviations to one side of the parent mean,
                    // keeping the parent's variance and half its weight.
                    means.push_back(g.means_[c * D + d] + sign * 0.2 / std::sqrt(g.invVars_[c * D + d]));
                    invVars.push_back(g.invVars_[c * D + d]);
                }
                logWeights.push_back(g.logWeights_[c] - std::log(2.0));
            }
        g.means_ = std::move(means);
        g.invVars_ = std::move(invVars);
        g.logWeights_ = std::move(logWeights);
        g.refresh();
        // EM runs after every split, so with zero iterations the children keep their split values.
        for (int it = 0; it < iterations; ++it) {
            const std::size_t m = std::size_t(g.components());
            std::vector<double> n(m, 0.0), s(m * D, 0.0), sq(m * D, 0.0);
            post.resize(m);
            for (int r : rows) {
                const float* x = frames + std::size_t(r) * D;
                double best = -std::numeric_limits<double>::infinity();
                for (std::size_t c = 0; c < m; ++c) {
                    double q = 0;
                    for (std::size_t d = 0; d < D; ++d) {
                        const double z = x[d] - g.means_[c * D + d];
                        q += z * z * g.invVars_[c * D + d];
                    }
                    // The E-step works in the log domain and normalises with the same max
                    // subtraction as logLikelihood, giving each frame posteriors that sum to one.
                    post[c] = g.logNorms_[c] - 0.5 * q;
                    best = std::max(best, post[c]);
                }
                double total = 0;
                for (auto& p : post)
                    total += (p = std::exp(p - best));
                for (std::size_t c = 0; c < m; ++c) {
                    const double w = post[c] / total;
                    n[c] += w;
                    for (std::size_t d = 0; d < D; ++d) {
                        s[c * D + d] += w * x[d];
                        sq[c * D + d] += w * double(x[d]) * x[d];
                    }
                }
            }
            for (std::size_t c = 0; c < m; ++c) {
                if (n[c] < 1e-3)
                    continue; // an empty component keeps its last values
                // The new weight is the component's share of the responsibility over the sampled
                // rows.
                g.logWeights_[c] = std::log(n[c] / double(rows.size()));
                for (std::size_t d = 0; d < D; ++d) {
                    const double mean = s[c * D + d] / n[c];
                    g.means_[c * D + d] = mean;
                    // The variance is E[x²] minus the squared mean from the weighted sums, floored
                    // before inversion.
                    g.invVars_[c * D + d] = 1 / std::max(sq[c * D + d] / n[c] - mean * mean, varianceFloor);
                }
            }
            // refresh after the M-step so the next E-step and logLikelihood use normalisers that
            // match the new weights and variances.
            g.refresh();
        }
    }
    return g;
}

} // namespace ostrel::diarization
