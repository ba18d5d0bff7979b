// language would-change|apply|set and onboarding apply-model-choice: the
// language choices and the onboarding's model choice on the real defaults.
#include "Command.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/AuxiliaryWindows.hpp"
#include "OstrelApp/Coordinator/LanguageChoice.hpp"
#include "OstrelApp/LanguageSwitch.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {

namespace {

// Takes the next positional word; when none is left, this is a UsageError.
std::string codeArgument(Args& args)
{
    const auto code = args.shift();
    if (!code)
        throw UsageError{"a language code is required"};
    return *code;
}

// Only the exact lowercase words are accepted; for example, "True" or "1" gives a UsageError.
bool boolWord(const std::string& word)
{
    if (word == "true")
        return true;
    if (word == "false")
        return false;
    throw UsageError{"expected true or false, not " + word};
}

// Prints whether switching to CODE would change anything on the standard defaults, without writing
// them.
const Registration wouldChange{"language would-change", "language would-change CODE", [](Args& args) {
    const auto code = codeArgument(args);
    std::cout << (LanguageSwitch::wouldChange(*JsonFileUserDefaults::standard(), code) ? "true" : "false") << '\n';
    return 0;
}};

// Without --no-relaunch the command is refused. With it, the override is stored and then read
// back, and "(none)" is printed when no override is left afterwards.
const Registration apply{"language apply", "language apply CODE --no-relaunch", [](Args& args) {
    if (!args.flag("--no-relaunch"))
        throw UsageError{"only --no-relaunch is offered here: the relaunch belongs to the application"};
    const auto code = codeArgument(args);
    auto defaults = JsonFileUserDefaults::standard();
    LanguageSwitch::setOverride(*defaults, code);
    const auto now = LanguageSwitch::currentOverride(*defaults);
    std::cout << "AppleLanguages=" << (now ? *now : "(none)") << '\n';
    return 0;
}};

const Registration set{"language set", "language set CODE [--answer download|cancel]", [](Args& args) {
    // The answer defaults to cancel, and any word other than download or cancel is refused before
    // the code is read.
    const auto answer = args.value("--answer").value_or("cancel");
    if (answer != "download" && answer != "cancel")
        throw UsageError{"--answer takes download or cancel"};
    const auto code = codeArgument(args);
    std::shared_ptr<UserDefaults> defaults = JsonFileUserDefaults::standard();
    // The strings follow the stored and environment languages as they were before the change, like
    // those of an application that is already running.
    const AppStrings strings = AppStrings::loadBundled(
        AppStrings::chooseLanguage(AppStrings::preferredLanguages(defaults.get(), AppStrings::environmentLanguages())));
    ManualExecutor main;
    MenuBarController menu(strings, WallClock::system(), main);
    bool printed = false;
    // Prints the active model only once. When an alert runs, it prints before the alert line;
    // otherwise it prints after setLanguage returns.
    const auto printModel = [&] {
        if (!printed)
            std::cout << "activeModel=" << menu.activeModel() << '\n';
        printed = true;
    };
    LanguageChoice::setLanguage(
        code, {.store = std::make_shared<UserDefaultsSettingsStore>(defaults),
               .menu = menu,
               .modelsRoot = ModelCatalog::modelsRoot(),
               .runAlert =
                   [&](const LanguageAlert& alert) {
                       printModel();
                       std::cout << "alert " << alert.messageKey << '\n';
                       // The alert gets 0 when the answer is download and 1 when it is cancel.
                       return answer == "download" ? 0 : 1;
                   },
               .showOnboarding =
                   [](OnboardingStep step, std::optional<EngineKind> engine) {
                       std::cout << "onboarding " << OnboardingSteps::name(step)
                                 << (engine ? " " + std::string(EngineKinds::rawValue(*engine)) : "") << '\n';
                   }});
    printModel();
    return 0;
}};

const Registration applyModelChoice{
    "onboarding apply-model-choice", "onboarding apply-model-choice GIGAAM WHISPER RUSSIAN (true|false each)",
    [](Args& args) {
        // The three words are read in order as GIGAAM, WHISPER and RUSSIAN; fewer than three is a
        // UsageError.
        bool flags[3];
        for (bool& flag : flags) {
            const auto word = args.shift();
            if (!word)
                throw UsageError{"three words, true or false, are required"};
            flag = boolWord(*word);
        }
        UserDefaultsSettingsStore store(JsonFileUserDefaults::standard());
        // The choice is applied with a null second argument. The store is then loaded again, so
        // the printed engine and language are what was written.
        AuxiliaryWindows::applyModelChoice(store, nullptr, flags[0], flags[1], flags[2]);
        const auto settings = store.load();
        std::cout << "sttEngine=" << settings.sttEngine << " language=" << settings.language << '\n';
        return 0;
    }};

} // namespace

} // namespace ostrelctl
