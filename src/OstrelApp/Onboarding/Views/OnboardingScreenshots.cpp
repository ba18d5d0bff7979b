#include "OstrelApp/Onboarding/Views/OnboardingScreenshots.hpp"

#include "OstrelApp/Onboarding/ModelPreparation.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/Views/ModelStepPage.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingStepPages.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QImage>

namespace ostrel {

void addOnboardingScreenshots(ScreenshotRegistry& registry)
{
    // Every page renders over in-memory defaults and no seams, so nothing is
    // written; the model page reads the real models folder and fetches nothing.
    static constexpr const char* usage = "onboarding takes --step welcome|eula|permissions|model|autoLaunch|library|done";
    registry.add("onboarding", "--step welcome|eula|permissions|model|autoLaunch|library|done", [](const ScreenshotRequest& request) {
        std::optional<OnboardingStep> step;
        const auto& args = request.arguments;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--step" && i + 1 < args.size() && !step) {
                step = OnboardingSteps::fromName(args[++i]);
                if (!step)
                    throw AppStateFlags::Error(usage);
            } else {
                throw AppStateFlags::Error(std::string(usage) + ", not " + args[i]);
            }
        }
        ManualExecutor main;
        OnboardingInitialValues initial;
        initial.initialStep = step.value_or(OnboardingStep::welcome);
        OnboardingModel model(main, std::make_shared<InMemoryUserDefaults>(), {}, {}, initial);
        OnboardingView view(model);
        installOnboardingSteps(view);
        ModelPreparation preparation(model, main, {});
        ModelStepPage::install(view, preparation);
        return grabOffscreen(view);
    });
}

} // namespace ostrel
