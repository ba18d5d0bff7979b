#include "OstrelApp/Onboarding/Views/OnboardingScreenshots.hpp"

#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QImage>

namespace ostrel {

void addOnboardingScreenshots(ScreenshotRegistry& registry)
{
    registry.add("onboarding", "--step welcome|eula", [](const ScreenshotRequest& request) {
        std::optional<OnboardingStep> step;
        const auto& args = request.arguments;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--step" && i + 1 < args.size() && !step) {
                step = OnboardingSteps::fromName(args[++i]);
                if (step != OnboardingStep::welcome && step != OnboardingStep::eula)
                    throw AppStateFlags::Error("onboarding takes --step welcome|eula");
            } else {
                throw AppStateFlags::Error("onboarding takes --step welcome|eula, not " + args[i]);
            }
        }
        ManualExecutor main;
        OnboardingInitialValues initial;
        initial.initialStep = step.value_or(OnboardingStep::welcome);
        OnboardingModel model(main, std::make_shared<InMemoryUserDefaults>(), {}, {}, initial);
        OnboardingView view(model);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        QImage image = view.grab().toImage();
        image.setDevicePixelRatio(1);
        return image;
    });
}

} // namespace ostrel
