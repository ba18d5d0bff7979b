// help-window: the help window's content as JSON — the sections' keys, the
// command rows' texts in a language, the library location as shown and the
// window's keys that language's table lacks.
#include "Command.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/Help/HelpModel.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

using namespace ostrel;

namespace ostrelctl {

namespace {

int helpWindowCommand(Args& args)
{
    const auto rootArg = args.value("--root");
    const auto language = args.value("--lang");
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
    // Only en and ru are accepted; without --lang the language is chosen from the environment's
    // language list.
    if (language && *language != "en" && *language != "ru")
        throw UsageError{"--lang takes en or ru"};
    // The bundled strings are installed as the shared table before anything below reads
    // AppStrings::shared().
    AppStrings::setShared(AppStrings::loadBundled(
        language ? *language : AppStrings::chooseLanguage(AppStrings::environmentLanguages())));
    const AppStrings& strings = AppStrings::shared();

    // Without --root: the library root the application would use now.
    const std::filesystem::path root = rootArg
        ? std::filesystem::path(*rootArg)
        : AppCoordinator::resolveLibraryRoot(UserDefaultsSettingsStore(JsonFileUserDefaults::standard()).load(),
                                             Paths::home(), Paths::defaultLibraryRoot());
    // Only the home folder is set; every other seam keeps its default.
    HelpSeams seams;
    seams.home = Paths::home().string();
    // The model is built for the chosen root, which yields the command rows, the missing-tool note
    // and the location below.
    HelpModel model(root, seams);

    nlohmann::ordered_json sections = nlohmann::ordered_json::array();
    // Sections are printed as string keys, not texts, so their output is the same in every
    // language.
    for (const auto& section : HelpContent::sections()) {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto& row : section.rows)
            rows.push_back({row.titleKey, row.detailKey});
        sections.push_back({{"heading", section.headingKey}, {"rows", rows}});
    }
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    // Unlike the sections, the command rows carry texts in the chosen language.
    for (const auto& row : model.commandRows())
        commands.push_back({{"cmd", row.cmd}, {"detail", row.detail}});
    const nlohmann::ordered_json out = {
        {"sections", sections},
        {"commands", commands},
        {"toolMissing", model.toolMissing() ? nlohmann::ordered_json(*model.toolMissing()) : nlohmann::ordered_json()},
        {"location", model.location()},
        {"missingKeys", HelpModel::missingKeys(strings, strings.language())},
    };
    // The replace handler writes U+FFFD for invalid UTF-8, for example in a path, rather than
    // throwing.
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return 0;
}

// The usage text spans two lines; the second is indented to sit under the first one's description.
const Registration helpWindow{"help-window", "help-window [--root PATH] [--lang en|ru]\n"
                                             "                  the help window's sections, commands, location and missing keys",
                              helpWindowCommand};

} // namespace

} // namespace ostrelctl
