// "session.json" of a temporary session folder left by a crash: nothing, or
// facts that encode to a document that decodes to the same facts.
#include "OstrelCapture/SessionRecovery.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::SessionRecovery;
    const auto facts = SessionRecovery::decode(ostrel::fuzz::text(data, size));
    if (!facts)
        return 0;
    const auto again = SessionRecovery::decode(SessionRecovery::encode(*facts));
    if (!again || again->id != facts->id || again->bitrateKbps != facts->bitrateKbps)
        std::abort();
    return 0;
}
