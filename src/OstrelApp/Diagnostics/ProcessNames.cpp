/*
 * Reads /proc/<pid>/comm, strips its trailing line breaks and NULs, and passes the text through
 * ProcessIdentity::sanitize, giving nothing for a bad pid, an unreadable file or an empty result.
 */
#include "OstrelApp/Diagnostics/ProcessNames.hpp"

#include "OstrelPlatform/Audio/ProcessIdentity.hpp"

#include <fstream>

namespace ostrel::ProcessNames {

std::optional<std::string> comm(int32_t pid, const std::filesystem::path& procRoot)
{
    if (pid <= 0)
        return std::nullopt;
    std::ifstream file(procRoot / std::to_string(pid) / "comm", std::ios::binary);
    if (!file)
        return std::nullopt;
    // The kernel keeps 16 bytes; read a little more and let sanitize cut.
    std::string text(256, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    // gcount is the number of bytes actually read, since read stops early at end of file.
    text.resize(size_t(file.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    auto clean = ProcessIdentity::sanitize(text);
    if (clean.empty())
        return std::nullopt;
    return clean;
}

} // namespace ostrel::ProcessNames
