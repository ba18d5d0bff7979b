// The settings of our clustering diarizer: what a model-backed diarizer would
// keep in its weights. Defaults were tuned on synthetic two-voice conversations.
#pragma once

#include <filesystem>
#include <string_view>

namespace ostrel::diarization {

struct DiarizerConfig {
    // Speech activity, on 10 ms frames.
    double speechFloorDb = -50;    // a frame below this is never speech (dBFS)
    double speechAboveNoiseDb = 12; // nor one less than this above the noise floor
    int hangoverFrames = 25;        // speech continues this long after the last loud frame
    int minSpeechFrames = 10;       // shorter bursts are dropped
    // Embedding windows over speech.
    int windowFrames = 150; // 1.5 s
    int hopFrames = 75;     // 0.75 s
    int cepstra = 20;       // c1 ... c20 of the log-mel spectrum
    // Clustering. Embeddings are centred on the recording's mean and given a
    // constant extra component (in cepstral units), so windows of one voice
    // stay near each other in cosine distance instead of scattering around
    // the origin, while two voices lie on opposite sides of the centre.
    double embeddingBias = 60;
    double stopDistance = 0.45;
    double centreMergeDistance = 0.4; // clusters with closer centres are one speaker // average-linkage cosine distance that ends merging
    int maxClusteredWindows = 600; // more windows: a uniform sample is clustered, all are assigned
    double minClusterShare = 0.05; // smaller clusters are folded into their nearest neighbour
    // Output.
    int smoothingFrames = 51;     // majority filter over frame labels (odd)
    double minSegmentSeconds = 0.5;

    bool operator==(const DiarizerConfig&) const = default;

    // Reads a JSON object of the fields above (unknown keys ignored, missing
    // ones default). Throws std::runtime_error on unreadable or invalid files.
    static DiarizerConfig read(const std::filesystem::path& file);
    static DiarizerConfig parse(std::string_view json);
};

} // namespace ostrel::diarization
