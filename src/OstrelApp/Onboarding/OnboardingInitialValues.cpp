/*
 * Builds the values the wizard starts from in one pass: the requested step, pulled back to the
 * agreement while no consent is recorded, the model selection from the intent or else the system
 * language, and the stored library folder in tilde form.
 */
#include "OstrelApp/Onboarding/OnboardingInitialValues.hpp"

#include "OstrelApp/TildePath.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"

namespace ostrel {

OnboardingInitialValues OnboardingInitialValues::compute(OnboardingStep asked, std::optional<EngineKind> intent,
                                                         const std::shared_ptr<UserDefaults>& defaults,
                                                         const std::vector<std::string>& preferredLanguages,
                                                         const std::string& home)
{
    OnboardingInitialValues values;
    values.initialStep = asked;
    // Only steps after eula are pulled back: asked = model (3) without consent gives eula (1),
    // while asked = welcome (0) stays welcome.
    if (OnboardingSteps::rawValue(asked) > OnboardingSteps::rawValue(OnboardingStep::eula)
        && !EULAAcceptance::isAccepted(*defaults))
        values.initialStep = OnboardingStep::eula;
    values.modelIntent = intent;
    values.russianSystem = !preferredLanguages.empty() && preferredLanguages.front().starts_with("ru");
    if (intent) {
        values.selectGigaam = *intent == EngineKind::gigaam;
        values.selectWhisper = *intent == EngineKind::whisper;
    } else {
        // Without an intent exactly one engine is selected: gigaam when the first language starts
        // with "ru", whisper otherwise.
        values.selectGigaam = values.russianSystem;
        values.selectWhisper = !values.russianSystem;
    }
    const auto path = UserDefaultsSettingsStore(defaults).load().libraryFolderPath;
    // An empty stored path counts as none, so libraryChoice stays unset.
    if (path && !path->empty())
        values.libraryChoice = abbreviatingWithTilde(*path, home);
    return values;
}

} // namespace ostrel
