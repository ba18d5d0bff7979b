/*
 * Stores the chosen transcription language, then sets the menu's language and active model name; a
 * language other than "ru" without the Whisper pack under modelsRoot raises an alert whose first
 * button opens onboarding at the model step for Whisper.
 */
#include "OstrelApp/Coordinator/LanguageChoice.hpp"

#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"

#include <exception>

namespace ostrel {

LanguageAlert LanguageChoice::needsWhisperAlert()
{
    return {"alert.language.needsWhisper", "alert.language.needsWhisper.message",
            {"settings.model.download", "alert.cancel"}};
}

void LanguageChoice::setLanguage(const std::string& code, const Environment& env)
{
    OstrelSettings settings = env.store->load();
    settings.language = code;
    try {
        env.store->save(settings);
    } catch (const std::exception& e) {
        ostrelLog(std::string("app: cannot store the transcription language: ") + e.what());
        return;
    }
    env.menu.setLanguage(code);
    // The settings are loaded again after the save, so the model name comes from what was stored.
    env.menu.setActiveModel(AppCoordinator::activeModelName(env.store->load()));
    if (code == "ru" || ModelCatalog::isPresent(EngineKind::whisper, env.modelsRoot))
        return;
    // Only button index 0 leads on; an unset runAlert or showOnboarding shows nothing further.
    if (env.runAlert && env.runAlert(needsWhisperAlert()) == 0 && env.showOnboarding)
        env.showOnboarding(OnboardingStep::model, EngineKind::whisper);
}

} // namespace ostrel
