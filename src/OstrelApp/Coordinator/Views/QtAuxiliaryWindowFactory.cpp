/*
 * Builds each auxiliary window as a ShellWindow. A ShellWindow holds its AuxiliaryWindowShell
 * through a QPointer and, for onboarding, also the model and preparation the view works on. Each
 * make function creates the shell from its spec and sets the root view, which comes from the
 * makers or, for onboarding, is built here. finish then installs the main menu once the root is
 * in. Help and audio diagnostics return null when their maker is unset. replaceHelpRoot swaps the
 * help view for one over a new library root.
 */
#include "OstrelApp/Coordinator/Views/QtAuxiliaryWindowFactory.hpp"

#include "OstrelApp/Coordinator/Views/AuxiliaryWindowShell.hpp"
#include "OstrelApp/Onboarding/ModelPreparation.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/Views/ModelStepPage.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingStepPages.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"

#include <QPointer>

namespace ostrel {

namespace {

// Once Qt has deleted the shell, the QPointer reads null. exists then reports false, and
// bringToFront and close do nothing.
class ShellWindow final : public AuxiliaryWindow {
public:
    explicit ShellWindow(const AuxiliaryWindowSpec& spec) : shell_(new AuxiliaryWindowShell(spec)) {}
    // Deleting a null pointer is a no-op, so a shell Qt already destroyed is not deleted twice.
    ~ShellWindow() override { delete shell_.data(); }

    bool exists() const override { return !shell_.isNull(); }
    void bringToFront() override
    {
        if (shell_)
            shell_->bringToFront();
    }
    void close() override
    {
        if (shell_)
            shell_->close();
    }
    AuxiliaryWindowShell* shell() const { return shell_.data(); }

    // Kept as long as the window: what the root view works on (the model
    // page's run goes on while the window is hidden).
    std::unique_ptr<OnboardingModel> onboarding;
    // The destructor body deletes the shell, and the view with it, before either member goes.
    // preparation is declared last, so it is destroyed before the onboarding model it was built
    // over.
    std::unique_ptr<ModelPreparation> preparation;

private:
    QPointer<AuxiliaryWindowShell> shell_;
};

} // namespace

QtAuxiliaryWindowFactory::QtAuxiliaryWindowFactory(Executor& main, std::shared_ptr<UserDefaults> defaults,
                                                   OnboardingPermissions permissions, Makers makers)
    : main_(main)
    , defaults_(std::move(defaults))
    , permissions_(std::move(permissions))
    , makers_(std::move(makers))
{
}

void QtAuxiliaryWindowFactory::finish(AuxiliaryWindowShell& shell) const
{
    if (makers_.installMainMenu)
        makers_.installMainMenu(shell);
}

AuxiliaryWindowShell* QtAuxiliaryWindowFactory::shellOf(AuxiliaryWindow& window)
{
    // A window from another factory yields null instead of a wrong cast.
    auto* shellWindow = dynamic_cast<ShellWindow*>(&window);
    return shellWindow ? shellWindow->shell() : nullptr;
}

std::shared_ptr<AuxiliaryWindow> QtAuxiliaryWindowFactory::makeOnboarding(OnboardingWindowArguments arguments)
{
    auto window = std::make_shared<ShellWindow>(AuxiliaryWindowSpec::onboarding());
    // The notification rows go through the coordinator's object, which outlives the window.
    OnboardingPermissions permissions = permissions_;
    if (arguments.notifications)
        connectNotifications(permissions, *arguments.notifications);
    window->onboarding = std::make_unique<OnboardingModel>(main_, defaults_, std::move(arguments.callbacks),
                                                           std::move(permissions), std::move(arguments.initial));
    // Without modelDownloads the seams get no download function.
    ModelPreparationSeams seams;
    if (makers_.modelDownloads)
        seams.download = ModelPreparationSeams::downloadsOf(*makers_.modelDownloads);
    seams.defaults = defaults_;
    // The preparation takes the window's own onboarding model, so it must be built after it.
    window->preparation = std::make_unique<ModelPreparation>(*window->onboarding, main_, std::move(seams));
    auto* view = new OnboardingView(*window->onboarding);
    installOnboardingSteps(*view);
    ModelStepPage::install(*view, *window->preparation);
    window->shell()->setRoot(view);
    window->shell()->onWillClose = std::move(arguments.onWillClose);
    finish(*window->shell());
    return window;
}

std::shared_ptr<AuxiliaryWindow> QtAuxiliaryWindowFactory::makeSettings(SettingsWindowArguments arguments)
{
    auto window = std::make_shared<ShellWindow>(AuxiliaryWindowSpec::settings());
    // Without a maker (tests) the window stays empty.
    window->shell()->setRoot(makers_.settingsRoot ? makers_.settingsRoot(std::move(arguments)) : new QWidget);
    finish(*window->shell());
    return window;
}

std::shared_ptr<AuxiliaryWindow> QtAuxiliaryWindowFactory::makeHelp(const Path& libraryRoot)
{
    // Without a maker no help window is built at all, unlike settings, which gets an empty
    // placeholder.
    if (!makers_.helpRoot)
        return nullptr;
    auto window = std::make_shared<ShellWindow>(AuxiliaryWindowSpec::help());
    window->shell()->setRoot(makers_.helpRoot(libraryRoot));
    finish(*window->shell());
    return window;
}

void QtAuxiliaryWindowFactory::replaceHelpRoot(AuxiliaryWindow& help, const Path& libraryRoot)
{
    // A window from another factory, or an unset help maker, leaves the help window as it is.
    // Otherwise setRoot schedules the old view for deletion.
    if (auto* shell = shellOf(help); shell && makers_.helpRoot)
        shell->setRoot(makers_.helpRoot(libraryRoot));
}

std::shared_ptr<AuxiliaryWindow> QtAuxiliaryWindowFactory::makeAudioDiagnostics()
{
    if (!makers_.audioDiagnosticsRoot)
        return nullptr;
    auto window = std::make_shared<ShellWindow>(AuxiliaryWindowSpec::audioDiagnostics());
    window->shell()->setRoot(makers_.audioDiagnosticsRoot());
    finish(*window->shell());
    return window;
}

} // namespace ostrel
