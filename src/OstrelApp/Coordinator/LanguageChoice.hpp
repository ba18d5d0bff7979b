// The transcription language chosen in the status menu: stored at once, the
// menu follows, and a language other than Russian asks for the Whisper pack
// when it is missing. Main thread only.
#pragma once

#include "OstrelApp/Onboarding/OnboardingStep.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class MenuBarController;
class SettingsStoring;

// A modal alert by string keys; answers the index of the chosen button.
struct LanguageAlert {
    std::string messageKey;
    std::string informativeKey;
    std::vector<std::string> buttonKeys;
};

struct LanguageChoice {
    struct Environment {
        std::shared_ptr<SettingsStoring> store;
        MenuBarController& menu;
        std::filesystem::path modelsRoot;
        // Activates the application and runs the alert (unset: the first button is never chosen).
        std::function<int(const LanguageAlert&)> runAlert;
        std::function<void(OnboardingStep, std::optional<EngineKind>)> showOnboarding;
    };

    static LanguageAlert needsWhisperAlert();
    // Stores `code` whatever follows; a failed save is logged and the menu keeps its language.
    static void setLanguage(const std::string& code, const Environment& environment);
};

} // namespace ostrel
