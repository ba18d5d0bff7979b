// The settings of our diarizer: what a model-backed diarizer would keep in its
// weights. Defaults were chosen on espeak-ng conversations and checked on
// flite voices that were never used to choose them.
#pragma once

#include <filesystem>
#include <string_view>

namespace ostrel::diarization {

struct DiarizerConfig {
    // Speech activity, on 10 ms frames.
    double speechFloorDb = -50;     // a frame below this is never speech (dBFS)
    double speechAboveNoiseDb = 12; // nor one less than this above the noise floor
    int hangoverFrames = 25;        // speech continues this long after the last loud frame
    int minSpeechFrames = 10;       // shorter bursts are dropped
    // Features, normalised per recording: c1...cn and their deltas plus log
    // pitch for the resegmentation; the first bicCepstra and pitch for the
    // Gaussian comparisons, whose full covariances need few dimensions.
    int cepstra = 19;
    int bicCepstra = 19;
    double pitchWeight = 1.0; // scale of the normalised log pitch beside the cepstra
    // Speaker change points inside speech: windows either side of a point.
    int changeWindowFrames = 100;
    int changeStepFrames = 10;
    double changePenalty = 3.0;
    // Clustering of the segments between change points, two ways: merged by
    // the criterion alone, and cut into pieces of at most chunkFrames merged
    // in order of similarity with the last merges undone while the criterion
    // gains by it; the better of the two by the criterion over all frames.
    // One penalty weight for all three decisions.
    double clusterPenalty = 2.5;
    int minClusterFrames = 50; // shorter segments take their neighbour's cluster
    int chunkFrames = 400;
    int maxSpeakers = 8;
    // Viterbi resegmentation with a small mixture per speaker.
    int gmmComponents = 8;
    int emIterations = 4;
    int resegmentPasses = 2;
    double switchPenalty = 40;   // log-likelihood a change of speaker inside speech costs
    double gapSwitchPenalty = 10; // and across a pause
    int minSpeakerFrames = 100;  // a speaker with less speech than this is folded away
    // Output.
    double minSegmentSeconds = 0.5;

    bool operator==(const DiarizerConfig&) const = default;

    // Reads a JSON object of the fields above (unknown keys ignored, missing
    // ones default). Throws std::runtime_error on unreadable or invalid files.
    static DiarizerConfig read(const std::filesystem::path& file);
    static DiarizerConfig parse(std::string_view json);
};

} // namespace ostrel::diarization
