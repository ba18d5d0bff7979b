// hfilter: the hallucination filter over one channel's segments and samples.
#include "Command.hpp"
#include "TranscriptInput.hpp"

#include "OstrelCore/Transcript/HallucinationFilter.hpp"

#include <bit>
#include <cstring>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Raw little-endian float32, mono.
std::vector<float> readSamples(const std::string& path)
{
    const std::string bytes = readFile(path);
    // Each sample takes exactly four bytes; an 8-byte file gives 2 samples, and a 10-byte file is
    // rejected.
    if (bytes.size() % 4 != 0)
        throw std::runtime_error(path + ": not a whole number of float32 samples");
    std::vector<float> samples(bytes.size() / 4);
    // The bytes are copied in file order, which is already correct on a little-endian host.
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    // The branch is compiled in only for big-endian hosts, and it reverses each sample's four
    // bytes.
    if constexpr (std::endian::native == std::endian::big)
        for (float& s : samples) {
            uint32_t bits;
            // The swap goes through a uint32_t copy because the byte swap works on integers, not
            // floats.
            std::memcpy(&bits, &s, 4);
            bits = __builtin_bswap32(bits);
            std::memcpy(&s, &bits, 4);
        }
    return samples;
}

int hfilter(Args& args)
{
    const auto engineName = args.value("--engine");
    const auto samplesPath = args.value("--samples");
    const auto rate = args.value("--rate");
    if (!engineName || !samplesPath || !rate)
        throw UsageError{"--engine, --samples and --rate are required"};
    // The engine name must be one of the raw values that EngineKinds knows.
    const auto engine = EngineKinds::fromRawValue(*engineName);
    if (!engine)
        throw UsageError{"unknown engine " + *engineName};
    const auto samples = readSamples(*samplesPath);
    const auto segments = segmentsFromJSON(readStdin());
    // --rate is parsed with std::stoll, which throws on text that does not start with a number.
    const auto result = HallucinationFilter::filter(segments, samples, std::stoll(*rate), *engine);

    // The two arrays are always present, even when empty. Each dropped entry pairs the segment
    // with its reason's raw value.
    nlohmann::ordered_json out{{"kept", nlohmann::ordered_json::array()}, {"dropped", nlohmann::ordered_json::array()}};
    for (const auto& segment : result.kept)
        out["kept"].push_back(segmentToJSON(segment));
    for (const auto& drop : result.dropped)
        out["dropped"].push_back(nlohmann::ordered_json{{"segment", segmentToJSON(drop.segment)},
                                                       {"reason", HallucinationFilter::rawValue(drop.reason)}});
    // The replace handler puts U+FFFD in place of invalid UTF-8 in segment text, where the default
    // handler would throw.
    std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return 0;
}

const Registration command("hfilter",
                           "hfilter --engine whisper|gigaam --samples FILE.f32 --rate R < SEGMENTS.json\n"
                           "  samples: raw little-endian float32, mono; segments: [{\"start\",\"end\",\"text\"}]",
                           hfilter);

} // namespace
} // namespace ostrelctl
