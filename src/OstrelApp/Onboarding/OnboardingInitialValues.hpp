// What the shell computes before it builds the wizard: the step it opens at,
// the model selection and the library folder already configured.
#pragma once

#include "OstrelApp/Onboarding/OnboardingStep.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class UserDefaults;

struct OnboardingInitialValues {
    OnboardingStep initialStep = OnboardingStep::welcome;
    std::optional<EngineKind> modelIntent;
    bool selectGigaam = false;
    bool selectWhisper = true;
    // The first preferred language begins with "ru" (the model page's first choice).
    bool russianSystem = false;
    // The settings' libraryFolderPath abbreviated with "~"; nothing when absent or empty.
    std::optional<std::string> libraryChoice;

    // A step after `eula` becomes `eula` while consent is not recorded in
    // `defaults`; the selection follows the intent, else whether the first
    // preferred language begins with "ru".
    static OnboardingInitialValues compute(OnboardingStep asked, std::optional<EngineKind> intent,
                                           const std::shared_ptr<UserDefaults>& defaults,
                                           const std::vector<std::string>& preferredLanguages,
                                           const std::string& home);
};

} // namespace ostrel
