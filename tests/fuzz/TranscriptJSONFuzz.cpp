// transcript.json: decoded or refused with DecodingError; a decoded timeline
// encodes (or is refused with EncodingError) to text that decodes again.
#include "OstrelCore/Transcript/TranscriptJSON.hpp"
#include "fuzz/FuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace TJ = ostrel::TranscriptJSON;
    std::string again;
    try {
        again = TJ::encode(TJ::decode(ostrel::fuzz::text(data, size)));
    } catch (const TJ::DecodingError&) {
        return 0;
    } catch (const TJ::EncodingError&) {
        return 0;
    }
    (void)TJ::decode(again); // our own output must read back
    return 0;
}
