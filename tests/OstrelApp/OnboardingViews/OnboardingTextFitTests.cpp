// Every step of the onboarding window in both languages, with the longest
// texts each can show (the permission notes, the agreement's accept button,
// the back button): no button, label or field shows its text cut.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/Onboarding/ModelPreparation.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/Views/ModelStepPage.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingStepPages.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelApp/Views/TextFit.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

struct Shown {
    ManualExecutor main;
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<OnboardingView> view;
    std::unique_ptr<ModelPreparation> preparation;

    Shown(OnboardingStep step, bool consent)
    {
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        if (consent)
            EULAAcceptance::recordAcceptance(*defaults, std::chrono::system_clock::now());
        OnboardingPermissions permissions;
        // No sound server and no notification service: both rows show their notes.
        permissions.microphoneAuthorized = [] { return false; };
        permissions.notificationReach = [] { return NotificationReach::none; };
        OnboardingInitialValues values; // opened at the welcome page: the back button shows
        model = std::make_unique<OnboardingModel>(main, defaults, OnboardingCallbacks{}, permissions, values);
        view = std::make_unique<OnboardingView>(*model);
        installOnboardingSteps(*view);
        preparation = std::make_unique<ModelPreparation>(*model, main, ModelPreparationSeams{});
        ModelStepPage::install(*view, *preparation);
        model->step = step;
        view->show();
        QApplication::processEvents();
    }
};

TEST(OnboardingTexts, NoStepShowsATextCutInEitherLanguage)
{
    test::TempEnvironment env; // the model page reads an empty models folder
    FixedAppearanceProvider appearance{Appearance{false, true, false}};
    const Subscription installed = AppearanceProvider::install(appearance);
    for (const char* language : {"en", "ru"}) {
        AppStrings::setShared(AppStrings::loadBundled(language));
        ASSERT_NE(AppStrings::shared().text("onboarding.footer.continue"), "onboarding.footer.continue");
        for (const auto step : OnboardingSteps::all) {
            for (const bool consent : {true, false}) {
                if (!consent && step != OnboardingStep::eula)
                    continue; // only the agreement page reads otherwise without consent
                Shown shown(step, consent);
                const auto cuts = TextFit::cutTexts(*shown.view);
                EXPECT_TRUE(cuts.empty()) << language << " " << OnboardingSteps::name(step) << (consent ? "" : " (no consent)")
                                          << ":\n" << TextFit::describe(cuts).toStdString();
                EXPECT_TRUE(shown.view->primaryButton()->isVisible());
            }
        }
    }
}

} // namespace
} // namespace ostrel
