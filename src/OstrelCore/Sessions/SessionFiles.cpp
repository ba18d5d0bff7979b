#include "OstrelCore/Sessions/SessionFiles.hpp"

namespace ostrel::SessionFiles {

std::optional<std::filesystem::path> existingTranscript(const std::filesystem::path& folder)
{
    for (const auto name : {transcript, legacyTranscript}) {
        std::error_code ec;
        const auto file = folder / name;
        if (std::filesystem::exists(file, ec))
            return file;
    }
    return std::nullopt;
}

} // namespace ostrel::SessionFiles
