/*
 * Probes a session folder for the transcript and service output names declared in the header; each
 * check passes an error_code, so an unreadable folder reads as holding none of them.
 */
#include "OstrelCore/Sessions/SessionFiles.hpp"

namespace ostrel::SessionFiles {

std::optional<std::filesystem::path> existingTranscript(const std::filesystem::path& folder)
{
    // Order matters: the service's transcript wins when both files exist.
    for (const auto name : {transcript, legacyTranscript}) {
        std::error_code ec;
        const auto file = folder / name;
        if (std::filesystem::exists(file, ec))
            return file;
    }
    return std::nullopt;
}

bool hasServiceOutputs(const std::filesystem::path& folder)
{
    for (const auto name : serviceOutputs) {
        std::error_code ec;
        if (std::filesystem::exists(folder / name, ec))
            return true;
    }
    return false;
}

bool hasServiceTranscript(const std::filesystem::path& folder)
{
    std::error_code ec;
    return std::filesystem::exists(folder / transcript, ec);
}

bool hasLegacyTranscript(const std::filesystem::path& folder)
{
    std::error_code ec;
    return std::filesystem::exists(folder / legacyTranscript, ec);
}

} // namespace ostrel::SessionFiles
