// A failed job's reply text as the service sends it: nothing, or an error
// whose reply text reads back as the same error; an unreadable file's reason
// word is one of the known words or none.
#include "OstrelCore/Errors/OstrelError.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto error = ostrel::OstrelError::fromReplyCode(ostrel::fuzz::text(data, size));
    if (!error)
        return 0;
    const auto again = ostrel::OstrelError::fromReplyCode(error->replyText());
    if (!again || *again != *error)
        std::abort();
    if (const auto reason = error->unreadableReason(); reason && ostrel::OstrelError::word(*reason).empty())
        std::abort();
    return 0;
}
