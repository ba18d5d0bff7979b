/*
 * Builds one job's service arguments from a session folder, its kind and the settings, so every
 * caller gets the same engine choice and flags.
 */
#include "OstrelApp/TranscriptionRequest.hpp"

#include "OstrelCore/Settings/OstrelSettings.hpp"

namespace ostrel {

TranscriptionRequest TranscriptionRequest::make(const std::filesystem::path& folder, SessionKind kind,
                                                const std::string& source, const OstrelSettings& settings,
                                                const std::optional<std::string>& engineOverride)
{
    // Every kind but recorded counts as streamed and carries its source path; a recording leaves
    // the path empty and is read from its folder.
    const bool streamed = kind != SessionKind::recorded;
    return {
        .sessionPath = folder.string(),
        .sourcePath = streamed ? source : std::string(),
        .language = settings.language,
        .engine = engineOverride ? *engineOverride : std::string(EngineKinds::rawValue(settings.resolvedEngine())),
        // Always on, whichever road the job came by.
        .diarize = true,
        .streamed = streamed,
    };
}

} // namespace ostrel
