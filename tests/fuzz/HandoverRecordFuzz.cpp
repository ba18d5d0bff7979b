// The record of files handed over to the running application: any bytes give
// a bounded list of well-formed entries (absolute paths without NUL, ids of
// their alphabet, each once) that reads back unchanged once written.
#include "OstrelApp/HandoverRecord.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::HandoverRecord;
    const auto entries = HandoverRecord::parse(ostrel::fuzz::text(data, size));
    if (entries.size() > HandoverRecord::maxEntries)
        std::abort();
    std::set<std::string> ids;
    for (const auto& e : entries) {
        const std::string& path = e.file.native();
        if (e.id.empty() || !ids.insert(e.id).second || path.empty() || path.front() != '/'
            || path.size() > HandoverRecord::maxPathBytes || path.find('\0') != std::string::npos)
            std::abort();
        if (HandoverRecord::fileOfUri(HandoverRecord::fileUri(e.file)) != e.file)
            std::abort();
    }
    if (HandoverRecord::parse(HandoverRecord::encode(entries)) != entries)
        std::abort();
    return 0;
}
