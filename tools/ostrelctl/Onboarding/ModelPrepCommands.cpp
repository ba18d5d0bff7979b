// eta format|elapsed|typical|estimate: the model page's time texts as keys;
// onboarding prepare: the page's run with the real download manager, settings
// store and service client, printing what the page would show as keys.
#include "Command.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/AuxiliaryWindows.hpp"
#include "OstrelApp/ModelDownloads/ModelDownloadManager.hpp"
#include "OstrelApp/Onboarding/DownloadEta.hpp"
#include "OstrelApp/Onboarding/ModelPrepTexts.hpp"
#include "OstrelApp/Onboarding/ModelPreparation.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Renders an optional page text as its key, plus its number when it carries one. For example, key
// onboarding.model.eta.minutes with number 3 gives "onboarding.model.eta.minutes 3". No text gives
// an empty string.
std::string keyed(const std::optional<KeyedText>& text)
{
    if (!text)
        return {};
    return std::string(text->key) + (text->number ? " " + std::to_string(*text->number) : "");
}

// A finite number written whole, or a usage error naming what it is.
double number(const std::string& word, const std::string& what)
{
    // Counts how many characters stod consumed. Any exception from stod, whether invalid or out of
    // range, resets the count to 0, so "abc" and "1e999" both become usage errors. "12abc" stops
    // after 2 of 5 characters and is rejected too. The words "nan" and "inf" parse whole and pass.
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(word, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != word.size())
        throw UsageError{what + " takes a number, not '" + word + "'"};
    return value;
}

// Takes exactly one positional word. Zero words or a second word is a usage error.
std::string onePositional(Args& args, const std::string& what)
{
    const auto word = args.shift();
    if (!word || !args.positional().empty())
        throw UsageError{"give one " + what};
    return *word;
}

const Registration eta{"eta",
                       "eta format SECONDS | eta elapsed SECONDS | eta typical whisper|gigaam |\n"
                       "    eta estimate   (stdin: lines 'T FRACTION', monotonic seconds; prints 'ETA_SECONDS KEY [N]')",
                       [](Args& args) {
    // A missing subcommand matches none of the words below and ends in the final usage error.
    const auto what = args.shift();
    if (what == "format") {
        // Not a number (nan, inf) is read as such: the page shows no text for it.
        std::cout << keyed(ModelPrepTexts::formatEta(number(onePositional(args, "SECONDS"), "format"))) << '\n';
        return 0;
    }
    if (what == "elapsed") {
        std::cout << ModelPrepTexts::formatElapsed(number(onePositional(args, "SECONDS"), "elapsed")) << '\n';
        return 0;
    }
    if (what == "typical") {
        const auto engine = EngineKinds::fromRawValue(onePositional(args, "engine"));
        if (!engine)
            throw UsageError{"typical takes whisper or gigaam"};
        const auto defaults = JsonFileUserDefaults::standard();
        std::cout << keyed(ModelPrepTexts::typicalPrewarmText(defaults.get(), *engine)) << '\n';
        return 0;
    }
    if (what == "estimate") {
        if (!args.positional().empty())
            throw UsageError{"estimate reads its samples from stdin"};
        DownloadEta estimate;
        std::string line;
        int lineNumber = 0;
        // Each stdin line is one sample. The estimate updates and is printed after every line, so
        // the output has one line per input line.
        while (std::getline(std::cin, line)) {
            ++lineNumber;
            std::istringstream words(line);
            std::string t, fraction, extra;
            // Exactly two words per line: a third word fails the check just as well as a missing
            // second one.
            if (!(words >> t >> fraction) || (words >> extra))
                throw UsageError{"line " + std::to_string(lineNumber) + ": want 'T FRACTION'"};
            const double seconds = number(t, "T");
            const double f = number(fraction, "FRACTION");
            // About 30 years of monotonic time: the conversion to nanoseconds stays defined.
            if (!std::isfinite(seconds) || std::fabs(seconds) > 1e9 || !std::isfinite(f))
                throw UsageError{"line " + std::to_string(lineNumber) + ": T and FRACTION must be finite, |T| <= 1e9"};
            // At the 1e9 limit the value is 1e18 nanoseconds, below the signed 64-bit maximum of
            // about 9.2e18.
            estimate.take(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)), f);
            const auto text = ModelPrepTexts::formatEta(estimate.secs);
            char secs[64];
            // Prints the running estimate to three decimals, then the page's key for it, or "-"
            // when the page would show no ETA text.
            std::snprintf(secs, sizeof secs, "%.3f", estimate.secs);
            std::cout << secs << ' ' << (text ? keyed(text) : "-") << '\n';
        }
        return 0;
    }
    throw UsageError{"eta takes format, elapsed, typical or estimate"};
}};

// Each text of the page as its key and argument, so the output names what it would show.
AppStrings keyTable()
{
    nlohmann::json table = nlohmann::json::object();
    for (const auto key : AppStrings::usedKeys()) {
        if (key.starts_with("onboarding.model."))
            table[std::string(key)] = std::string(key);
    }
    table["onboarding.model.status.downloadingNamed"] = "onboarding.model.status.downloadingNamed %@";
    table["onboarding.model.status.failed"] = "onboarding.model.status.failed %@";
    for (const auto* key : {"onboarding.model.eta.minutes", "onboarding.model.eta.hours"})
        table[key] = std::string(key) + " %lld";
    return AppStrings(StringTable::parse(table.dump()), {}, "en");
}

// Reads the options and builds the onboarding model, download manager and model page on a serial
// queue, printing each change of the model's outputs. It blocks until the run stops being busy, or
// no engine is selected. Then it tears everything down on the same queue and returns 0 when the
// model is ready, 1 otherwise.
int prepare(Args& args)
{
    const bool gigaam = args.flag("--gigaam");
    const bool whisper = args.flag("--whisper");
    std::optional<EngineKind> intent;
    if (const auto value = args.value("--intent")) {
        intent = EngineKinds::fromRawValue(*value);
        if (!intent)
            throw UsageError{"--intent takes whisper or gigaam"};
    }
    OnboardingStep openedAt = OnboardingStep::welcome;
    if (const auto value = args.value("--opened-at")) {
        const auto step = OnboardingSteps::fromName(*value);
        if (!step)
            throw UsageError{"--opened-at takes a step name (welcome ... done)"};
        openedAt = *step;
    }
    const auto language = args.value("--preferred-language");
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};

    // Installed before the model and page are built, so every text they produce comes from the key
    // table.
    AppStrings::setShared(keyTable());
    std::shared_ptr<UserDefaults> defaults = JsonFileUserDefaults::standard();
    auto store = std::make_shared<UserDefaultsSettingsStore>(defaults);
    // An explicit --preferred-language wins. Otherwise the list comes from the stored defaults and
    // the environment.
    const auto languages = language ? std::vector<std::string>{*language}
                                    : AppStrings::preferredLanguages(defaults.get(), AppStrings::environmentLanguages());
    OnboardingInitialValues initial =
        OnboardingInitialValues::compute(openedAt, intent, defaults, languages, Paths::home().string());
    // The page's run, not the consent rule: the step stays as asked.
    initial.initialStep = openedAt;
    // The engine selection is overridden only when a flag is given. Otherwise it keeps the choice
    // computed from the stored state and intent.
    if (gigaam || whisper) {
        initial.selectGigaam = gigaam;
        initial.selectWhisper = whisper;
    }
    auto client = std::make_shared<ServiceClient>(UnixLinkConnector::makeDefault());

    // The queue stands in for the application's main thread: the page, the
    // manager and every callback run there.
    SerialQueue main("com.vendrix.ostrelctl.main");
    OnboardingCallbacks callbacks;
    callbacks.prewarm = AuxiliaryWindows::makePrewarm(main, store, AuxiliaryWindows::pingOf(client),
                                                      AuxiliaryWindows::prewarmOf(client));
    callbacks.resolvedEngine = [store] { return store->load().resolvedEngine(); };
    callbacks.onApplyModelChoice = [store](bool g, bool w, bool russian) {
        AuxiliaryWindows::applyModelChoice(*store, nullptr, g, w, russian);
    };

    std::mutex lock;
    std::condition_variable wake;
    std::optional<int> status;
    std::unique_ptr<ModelDownloadManager> manager;
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<ModelPreparation> page;
    std::vector<Subscription> printing;
    runSync(main, [&] {
        manager = std::make_unique<ModelDownloadManager>(main, ModelCatalog::modelsRoot());
        model = std::make_unique<OnboardingModel>(main, defaults, callbacks, OnboardingPermissions{}, initial);
        model->step = OnboardingStep::model;
        page = std::make_unique<ModelPreparation>(
            *model, main, ModelPreparationSeams{ModelPreparationSeams::downloadsOf(*manager), {}, nullptr, defaults});
        printing.push_back(model->modelStatus.observe([](const std::string& s) {
            if (!s.empty())
                std::cout << "status " << s << std::endl;
        }));
        printing.push_back(model->modelProgress.observe([](double p) { std::cout << "progress " << p << std::endl; }));
        printing.push_back(model->modelEta.observe([](const std::string& e) {
            if (!e.empty())
                std::cout << "eta " << e << std::endl;
        }));
        // When busy turns false, it prints "ready" or the error, records the exit status under the
        // lock, and wakes the waiting thread.
        printing.push_back(model->modelBusy.observe([&](bool busy) {
            if (busy)
                return;
            if (model->modelReady.get())
                std::cout << "ready" << std::endl;
            else
                std::cout << "error " << model->modelError.get().value_or("") << std::endl;
            std::lock_guard guard(lock);
            status = model->modelReady.get() ? 0 : 1;
            wake.notify_all();
        }));
        // The page's button is disabled while nothing is chosen.
        if (!page->hasSelection()) {
            std::cout << "error onboarding.model.selectOne" << std::endl;
            status = 1;
            return;
        }
        page->pageShown();
        // If showing the page already left the model busy, the run is under way and is not started
        // a second time.
        if (!model->modelBusy.get())
            page->prepareModels();
    });
    {
        std::unique_lock guard(lock);
        wake.wait(guard, [&] { return status.has_value(); });
    }
    // Everything the queue made goes there too; the client's late answers find the page gone.
    runSync(main, [&] {
        printing.clear();
        page.reset();
        model.reset();
        manager.reset();
    });
    // Always holds a value here, because the wait above only returns once it is set.
    return *status;
}

const Registration prepareCommand{
    "onboarding prepare",
    "onboarding prepare [--gigaam] [--whisper] [--intent ENGINE] [--opened-at STEP] [--preferred-language L]\n"
    "    (the model page's run: prints 'status KEY [ARG]', 'progress F', 'eta KEY [N]', then 'ready' or 'error KEY [TEXT]')",
    prepare};

} // namespace
} // namespace ostrelctl
