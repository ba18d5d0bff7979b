// The note an import leaves in its session folder: any bytes name at most
// one absolute path without NUL, which a note written for it names again.
#include "OstrelApp/HandoverRecord.hpp"
#include "OstrelApp/Import/ImportNote.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::ImportNote;
    const auto file = ImportNote::parse(ostrel::fuzz::text(data, size));
    if (!file)
        return 0;
    const std::string& path = file->native();
    if (path.empty() || path.front() != '/' || path.size() > ostrel::HandoverRecord::maxPathBytes
        || path.find('\0') != std::string::npos)
        std::abort();
    if (ImportNote::parse(ostrel::HandoverRecord::fileUri(*file) + "\n") != file)
        std::abort();
    return 0;
}
