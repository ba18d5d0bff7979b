/*
 * Registers the "onboarding" screenshot, which builds the whole onboarding wizard offscreen at a
 * chosen step and returns a grab of it. The request's arguments pick the step and can override the
 * microphone and notification answers. A model is built over in-memory defaults and a manual
 * executor, then the step pages and a model page with its ModelPreparation are installed, and the
 * view is rendered.
 */
#include "OstrelApp/Onboarding/Views/OnboardingScreenshots.hpp"

#include "OstrelApp/Onboarding/ModelPreparation.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/Views/ModelStepPage.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingStepPages.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QImage>

#include <map>
#include <optional>

namespace ostrel {

void addOnboardingScreenshots(ScreenshotRegistry& registry)
{
    // Every page renders over in-memory defaults and no seams, so nothing is
    // written; the model page reads the real models folder and fetches nothing.
    // --sound-server no and --notifications show the permission page's notes.
    static constexpr const char* usage = "onboarding takes --step welcome|eula|permissions|model|autoLaunch|library|done, "
                                         "--sound-server yes|no and --notifications banners|no-buttons|startable|none";
    registry.add("onboarding",
                 "--step welcome|eula|permissions|model|autoLaunch|library|done [--sound-server yes|no] "
                 "[--notifications banners|no-buttons|startable|none]",
                 [](const ScreenshotRequest& request) {
        static const std::map<std::string, NotificationReach> reaches = {
            {"banners", NotificationReach::banners},
            {"no-buttons", NotificationReach::bannersNoButtons},
            {"startable", NotificationReach::startable},
            {"none", NotificationReach::none}};
        std::optional<OnboardingStep> step;
        std::optional<bool> soundServer;
        std::optional<NotificationReach> reach;
        const auto& args = request.arguments;
        // Every flag needs a following value. An unknown flag, a missing or unknown value, or a
        // second --step all fall through to the error that names the argument. For example,
        // "--step eula --sound-server no" gives step eula and soundServer false.
        for (std::size_t i = 0; i < args.size(); ++i) {
            const bool valued = i + 1 < args.size();
            if (args[i] == "--step" && valued && !step) {
                step = OnboardingSteps::fromName(args[++i]);
                // A name that fromName does not recognise is reported with the plain usage text.
                if (!step)
                    throw AppStateFlags::Error(usage);
            } else if (args[i] == "--sound-server" && valued && (args[i + 1] == "yes" || args[i + 1] == "no")) {
                soundServer = args[++i] == "yes";
            } else if (args[i] == "--notifications" && valued && reaches.count(args[i + 1])) {
                reach = reaches.at(args[++i]);
            } else {
                throw AppStateFlags::Error(std::string(usage) + ", not " + args[i]);
            }
        }
        OnboardingPermissions permissions;
        // Permissions are overridden only for flags that were given. Otherwise the
        // default-constructed OnboardingPermissions is used as it stands.
        if (soundServer)
            permissions.microphoneAuthorized = [answers = *soundServer] { return answers; };
        if (reach)
            permissions.notificationReach = [reach = *reach] { return reach; };
        ManualExecutor main;
        OnboardingInitialValues initial;
        // With no --step, the wizard opens on the welcome page.
        initial.initialStep = step.value_or(OnboardingStep::welcome);
        OnboardingModel model(main, std::make_shared<InMemoryUserDefaults>(), {}, permissions, initial);
        OnboardingView view(model);
        installOnboardingSteps(view);
        ModelPreparation preparation(model, main, {});
        // The model page is installed after the other steps, through the same ModelPreparation the
        // page will call into.
        ModelStepPage::install(view, preparation);
        return grabOffscreen(view);
    });
}

} // namespace ostrel
