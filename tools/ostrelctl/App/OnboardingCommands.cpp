// onboarding initial|footer|eula-at-end: the wizard's pure decisions.
#include "Command.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {

namespace {

// The flag is looked up as "--" plus name, so "initial" reads --initial. A missing value and an
// unknown step name both stop with a usage error.
OnboardingStep stepOption(Args& args, const std::string& name)
{
    const auto value = args.value("--" + name);
    if (!value)
        throw UsageError{"--" + name + " is required"};
    const auto step = OnboardingSteps::fromName(*value);
    if (!step)
        throw UsageError{"--" + name + " takes welcome, eula, permissions, model, autoLaunch, library or done"};
    return *step;
}

double number(const std::string& word)
{
    double value = 0;
    // from_chars must consume the whole word, so "1.5px" and the empty string are both refused,
    // and no locale affects the parse.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size())
        throw UsageError{"not a number: " + word};
    return value;
}

const Registration initial{
    "onboarding initial",
    "onboarding initial --step STEP [--engine whisper|gigaam] [--preferred-language L]", [](Args& args) {
        const auto step = stepOption(args, "step");
        std::optional<EngineKind> engine;
        if (const auto text = args.value("--engine")) {
            // --engine is optional. When it is given, an unknown raw value is refused rather than
            // ignored.
            engine = EngineKinds::fromRawValue(*text);
            if (!engine)
                throw UsageError{"--engine takes whisper or gigaam"};
        }
        const auto preferred = args.value("--preferred-language");
        std::shared_ptr<UserDefaults> defaults = JsonFileUserDefaults::standard();
        // --preferred-language replaces the whole preference list with that one language.
        // Otherwise the list comes from the stored defaults and the environment.
        const auto languages = preferred ? std::vector<std::string>{*preferred}
                                         : AppStrings::preferredLanguages(defaults.get(), AppStrings::environmentLanguages());
        const auto values = OnboardingInitialValues::compute(step, engine, defaults, languages, Paths::home().string());
        // ordered_json keeps the keys in insertion order, so the output line is stable across
        // runs.
        nlohmann::ordered_json out;
        out["initialStep"] = std::string(OnboardingSteps::name(values.initialStep));
        out["selectGigaam"] = values.selectGigaam;
        out["selectWhisper"] = values.selectWhisper;
        // libraryChoice prints null when the computation offers none.
        out["libraryChoice"] = values.libraryChoice ? nlohmann::ordered_json(*values.libraryChoice) : nullptr;
        std::cout << out.dump() << '\n';
        return 0;
    }};

const Registration footer{
    "onboarding footer", "onboarding footer --initial STEP [--consent] [--reached-bottom] [--mic]", [](Args& args) {
        const auto asked = stepOption(args, "initial");
        const bool consent = args.flag("--consent");
        const bool reached = args.flag("--reached-bottom");
        const bool mic = args.flag("--mic");
        // The footer runs on in-memory defaults, so the user's stored acceptance is neither read
        // nor changed. --consent records an acceptance dated now.
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        if (consent)
            EULAAcceptance::recordAcceptance(*defaults, std::chrono::system_clock::now());
        ManualExecutor main;
        // The initial values are computed from the asked step and these defaults. The printed rows
        // start at values.initialStep, not at the asked step.
        const auto values = OnboardingInitialValues::compute(asked, std::nullopt, defaults, {}, "");
        OnboardingModel model(main, defaults, {}, {}, values);
        model.eulaReachedBottom = reached;
        model.micGranted = mic;
        // One line is printed per step, from the initial step up to the last step below
        // totalSteps. Each row is computed with model.step set to that step.
        for (int raw = OnboardingSteps::rawValue(values.initialStep); raw < OnboardingModel::totalSteps; ++raw) {
            model.step = *OnboardingSteps::fromRawValue(raw);
            const auto f = model.footer();
            std::cout << OnboardingSteps::name(model.step.get()) << " back=" << (f.back ? "yes" : "no")
                      << " counter=" << f.number << '/' << f.total << " primary=" << f.primaryKey
                      << " enabled=" << (f.primaryEnabled ? "yes" : "no") << '\n';
        }
        return 0;
    }};

const Registration atEnd{"onboarding eula-at-end", "onboarding eula-at-end CONTENT VISIBLE BOTTOM", [](Args& args) {
    const auto words = args.positional();
    if (words.size() != 3)
        throw UsageError{"three numbers: content height, visible height, visible bottom"};
    // Arguments are read in the order content height, visible height, visible bottom.
    std::cout << (eulaIsAtEnd(number(words[0]), number(words[1]), number(words[2])) ? "yes" : "no") << '\n';
    return 0;
}};

} // namespace
} // namespace ostrelctl
