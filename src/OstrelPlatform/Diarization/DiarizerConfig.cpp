/*
 * Turns JSON text or a file into a DiarizerConfig. parse starts from the built-in defaults,
 * overwrites only the keys that are present, and then rejects the whole result if any field is out
 * of range. read loads the file with a size bound and hands the text to parse. Every failure in
 * both surfaces as std::runtime_error prefixed with "diarizer configuration:", so callers catch
 * one type.
 */
#include "OstrelPlatform/Diarization/DiarizerConfig.hpp"

#include "OstrelCore/Storage/FileIO.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace ostrel::diarization {

DiarizerConfig DiarizerConfig::parse(std::string_view text)
{
    // Starting from a default-constructed object is what lets a missing key keep its default
    // instead of becoming zero.
    DiarizerConfig c;
    try {
        const auto doc = nlohmann::json::parse(text);
        // get converts to the field's own type, so a string where a number is expected throws a
        // nlohmann::json exception, rewrapped below. A document that is not an object (say "[]")
        // has no keys and yields the defaults.
        const auto get = [&](const char* key, auto& field) {
            if (doc.contains(key))
                field = doc.at(key).get<std::remove_reference_t<decltype(field)>>();
        };
        get("speechFloorDb", c.speechFloorDb);
        get("speechAboveNoiseDb", c.speechAboveNoiseDb);
        get("hangoverFrames", c.hangoverFrames);
        get("minSpeechFrames", c.minSpeechFrames);
        get("cepstra", c.cepstra);
        get("bicCepstra", c.bicCepstra);
        get("pitchWeight", c.pitchWeight);
        get("changeWindowFrames", c.changeWindowFrames);
        get("changeStepFrames", c.changeStepFrames);
        get("changePenalty", c.changePenalty);
        get("clusterPenalty", c.clusterPenalty);
        get("minClusterFrames", c.minClusterFrames);
        get("chunkFrames", c.chunkFrames);
        get("maxSpeakers", c.maxSpeakers);
        get("gmmComponents", c.gmmComponents);
        get("emIterations", c.emIterations);
        get("resegmentPasses", c.resegmentPasses);
        get("switchPenalty", c.switchPenalty);
        get("gapSwitchPenalty", c.gapSwitchPenalty);
        get("minSpeakerFrames", c.minSpeakerFrames);
        get("minSegmentSeconds", c.minSegmentSeconds);
    } catch (const nlohmann::json::exception& e) {
        // Syntax and type errors both end here, and the library's message is kept after the
        // prefix.
        throw std::runtime_error(std::string("diarizer configuration: ") + e.what());
    }
    // The checks run after every key is read, so limits that tie two fields together see their
    // final values. For example, a file giving only cepstra 12 fails, because bicCepstra keeps its
    // default of 19.
    if (c.cepstra < 1 || c.cepstra > 63 || c.bicCepstra < 1 || c.bicCepstra > c.cepstra || c.pitchWeight < 0 || c.changeWindowFrames < 10
        || c.changeStepFrames < 1 || c.changePenalty < 0 || c.clusterPenalty < 0 || c.minClusterFrames < 1 || c.chunkFrames < 1 || c.maxSpeakers < 1
        || c.gmmComponents < 1 || c.gmmComponents > 64 || c.emIterations < 0 || c.resegmentPasses < 0
        || c.switchPenalty < 0 || c.gapSwitchPenalty < 0 || c.minSpeakerFrames < 0 || c.hangoverFrames < 0
        || c.minSpeechFrames < 0 || c.minSegmentSeconds < 0)
        throw std::runtime_error("diarizer configuration: a value is out of range");
    return c;
}

DiarizerConfig DiarizerConfig::read(const std::filesystem::path& file)
{
    // 16 << 20 is 16,777,216 bytes, the limit passed to readBounded; an empty result is reported
    // as unreadable along with the path.
    const auto text = FileIO::readBounded(file, 16 << 20); // a few hundred bytes in practice
    if (!text)
        throw std::runtime_error("diarizer configuration: cannot read " + file.string());
    return parse(*text);
}

} // namespace ostrel::diarization
