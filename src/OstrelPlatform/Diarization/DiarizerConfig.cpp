#include "OstrelPlatform/Diarization/DiarizerConfig.hpp"

#include "OstrelCore/Storage/FileIO.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace ostrel::diarization {

DiarizerConfig DiarizerConfig::parse(std::string_view text)
{
    DiarizerConfig c;
    try {
        const auto doc = nlohmann::json::parse(text);
        const auto get = [&](const char* key, auto& field) {
            if (doc.contains(key))
                field = doc.at(key).get<std::remove_reference_t<decltype(field)>>();
        };
        get("speechFloorDb", c.speechFloorDb);
        get("speechAboveNoiseDb", c.speechAboveNoiseDb);
        get("hangoverFrames", c.hangoverFrames);
        get("minSpeechFrames", c.minSpeechFrames);
        get("windowFrames", c.windowFrames);
        get("hopFrames", c.hopFrames);
        get("cepstra", c.cepstra);
        get("embeddingBias", c.embeddingBias);
        get("stopDistance", c.stopDistance);
        get("centreMergeDistance", c.centreMergeDistance);
        get("maxClusteredWindows", c.maxClusteredWindows);
        get("minClusterShare", c.minClusterShare);
        get("smoothingFrames", c.smoothingFrames);
        get("minSegmentSeconds", c.minSegmentSeconds);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("diarizer configuration: ") + e.what());
    }
    if (c.windowFrames < 10 || c.hopFrames < 1 || c.cepstra < 1 || c.cepstra > 63 || c.embeddingBias < 0 || c.hangoverFrames < 0
        || c.minSpeechFrames < 0 || c.maxClusteredWindows < 2 || c.smoothingFrames < 1 || c.minSegmentSeconds < 0)
        throw std::runtime_error("diarizer configuration: a value is out of range");
    return c;
}

DiarizerConfig DiarizerConfig::read(const std::filesystem::path& file)
{
    const auto text = FileIO::readBounded(file, 16 << 20); // a few hundred bytes in practice
    if (!text)
        throw std::runtime_error("diarizer configuration: cannot read " + file.string());
    return parse(*text);
}

} // namespace ostrel::diarization
