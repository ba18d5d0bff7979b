// The transcript text file as the editor reads it (sanitised UTF-8, as the
// programs do): parse and save is idempotent after the first save.
#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Transcript/TranscriptDocument.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::TranscriptDocument;
    const std::string text = ostrel::UTF8::sanitized(ostrel::fuzz::text(data, size));
    const std::string once = TranscriptDocument::parse(text).serialized();
    const TranscriptDocument reread = TranscriptDocument::parse(once);
    if (reread.serialized() != once)
        std::abort();
    (void)reread.speakerNames();
    return 0;
}
