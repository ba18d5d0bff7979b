// Every user setting of the system, as one value record. Stored as one JSON
// blob under "com.vendrix.Ostrel.settings"; both programs read it, only the
// application writes it.
#pragma once

#include "OstrelCore/Settings/EngineKind.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct OstrelSettings {
    bool launchAtLogin = false;
    std::string language = "ru";
    bool showNotifications = true;
    std::optional<std::string> microphoneUID;
    int64_t preRollSeconds = 30;
    int64_t watchdogSeconds = 120;
    int64_t minCallDurationSeconds = 0;
    int64_t aacBitrateKbps = 128;
    std::optional<std::string> libraryFolderPath;
    bool copyDroppedToLibrary = true;
    int64_t autoCleanupDays = 0;
    std::string diarizationEngine = "neural";
    int64_t idleUnloadSeconds = 60;
    bool echoCancellation = true;
    std::string uiLanguage = "system";
    bool recordingConsentReminder = true;
    std::string sttEngine = "whisper";
    bool redactPII = false;

    static const OstrelSettings& defaults();

    // Compact JSON object; absent optionals are left out, never null.
    // Throws when a text is not valid UTF-8 (the store then saves nothing).
    std::string toJSON() const;
    // Nothing when the bytes are not a JSON object or any present key has the
    // wrong JSON type; missing and null keys take their defaults.
    static std::optional<OstrelSettings> fromJSON(std::string_view bytes);

    OstrelSettings preservingLibraryLocation(const OstrelSettings& other) const;
    EngineKind preferredEngine() const;
    EngineKind resolvedEngine() const;

    bool operator==(const OstrelSettings&) const = default;
};

} // namespace ostrel
