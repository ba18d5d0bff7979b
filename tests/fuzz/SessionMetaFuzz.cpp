// A session's meta.json: decoded or refused with SessionMetaError; what it
// decodes to encodes to something that decodes again.
#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "fuzz/FuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::SessionMeta;
    SessionMeta meta;
    std::string again;
    try {
        meta = SessionMeta::decode(ostrel::fuzz::text(data, size));
        again = SessionMeta::encode(meta);
    } catch (const ostrel::SessionMetaError&) {
        return 0; // refused, or a record the file format cannot hold
    }
    (void)SessionMeta::decode(again); // our own output must read back: a throw here is a finding
    return 0;
}
