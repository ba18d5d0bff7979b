// Everything the settings window holds: the working copy and the tabs' models,
// built once when the window is first asked for and kept with it.
// The tabs' models are all here.
#pragma once

#include "OstrelApp/Settings/AboutModel.hpp"
#include "OstrelApp/Settings/GeneralTabModel.hpp"
#include "OstrelApp/Settings/RecordingTabModel.hpp"
#include "OstrelApp/Settings/SettingsModel.hpp"
#include "OstrelApp/Settings/TranscriptionTabModel.hpp"

#include <array>
#include <string_view>

namespace ostrel {

struct SettingsTabInfo {
    std::string_view labelKey;
    std::string_view symbol;
};

// The four tabs in their order: General, Recording, Transcription, About.
inline constexpr std::array<SettingsTabInfo, 4> settingsTabs{{
    {"settings.tab.general", "gearshape"},
    {"settings.tab.recording", "waveform"},
    {"settings.tab.transcription", "text.bubble"},
    {"settings.tab.about", "info.circle"},
}};

class SettingsWindowModel {
public:
    static constexpr int width = 520;
    static constexpr int height = 560;

    SettingsWindowModel(SettingsStoring& store, GeneralTabSeams general, RecordingTabSeams recording,
                        TranscriptionTabSeams transcription = {}, AboutTabSeams about = {})
        : settings(store), general(settings, std::move(general)), recording(settings, std::move(recording)),
          transcription(settings, std::move(transcription)), about(std::move(about))
    {
    }

    SettingsModel settings;
    GeneralTabModel general;
    RecordingTabModel recording;
    TranscriptionTabModel transcription;
    AboutModel about;
};

} // namespace ostrel
