// models rows: the Transcription tab's three model rows as it reads them from
// the models folder, in its order.
#include "Command.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Settings/TranscriptionTabModel.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

int rows(Args& args)
{
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
    AppStrings::setShared(AppStrings::loadBundled(AppStrings::chooseLanguage(AppStrings::environmentLanguages())));
    InMemorySettingsStore store; // the rows read no setting
    SettingsModel settings(store);
    TranscriptionTabModel tab(settings, {});
    tab.refreshModelState();
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& row : tab.rows.get()) {
        out.push_back({{"pack", std::string(ModelPacks::rawValue(row.pack))},
                       {"name", row.name},
                       {"installed", row.installed},
                       {"bytes", row.bytes ? nlohmann::ordered_json(*row.bytes) : nlohmann::ordered_json(nullptr)}});
    }
    std::cout << out.dump() << "\n";
    return 0;
}

const Registration modelRows("models rows", "models rows   (the Transcription tab's rows: pack, name, installed, bytes)", rows);

} // namespace
} // namespace ostrelctl
