// A small diagonal-covariance Gaussian mixture of one speaker's frames, for
// the diarizer's Viterbi resegmentation. Trained by splitting components and
// expectation-maximisation from a fixed start: deterministic.
#pragma once

#include <vector>

namespace ostrel::diarization {

class SpeakerGmm {
public:
    // frames: rows x dims; rows: the frames of this speaker. components is
    // rounded down to a power of two and capped by the data.
    static SpeakerGmm train(const float* frames, int dims, const std::vector<int>& rows, int components, int iterations);

    double logLikelihood(const float* frame) const;
    int components() const { return int(logWeights_.size()); }

private:
    int dims_ = 0;
    std::vector<double> logWeights_;
    std::vector<double> means_;    // components x dims
    std::vector<double> invVars_;  // components x dims
    std::vector<double> logNorms_; // per component, with its weight

    void refresh();
};

} // namespace ostrel::diarization
