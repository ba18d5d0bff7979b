/*
 * Builds the help window's state once, at construction: when the companion tool (from the seam or
 * from Paths) is not installed, only its absent sentence is kept; otherwise there is one row per
 * command, with its text, detail and a CopyConfirmation on the main executor. copy and
 * revealLibrary act through the clipboard and file viewer seams, doing nothing where a seam is
 * unset.
 */
#include "OstrelApp/Help/HelpModel.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/CompanionTool.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/TildePath.hpp"
#include "OstrelCore/MCP/MCPActivation.hpp"
#include "OstrelCore/Storage/Paths.hpp"

namespace ostrel {

HelpModel::HelpModel(std::filesystem::path libraryRoot, HelpSeams seams)
    : libraryRoot_(std::move(libraryRoot)), seams_(std::move(seams))
{
    const auto& strings = AppStrings::shared();
    const auto tool = seams_.companionTool ? seams_.companionTool() : Paths::companionTool();
    // Returning here leaves commands_ empty, so copy ignores every row and the view shows only the
    // sentence.
    if (!CompanionTool::isInstalled(tool)) {
        toolMissing_ = CompanionTool::absentText();
        return;
    }
    for (const auto& command : HelpContent::commands())
        commands_.push_back({commandText(command, strings, tool), strings.text(command.detailKey),
                             std::make_unique<CopyConfirmation>(seams_.main)});
}

std::string HelpModel::location() const { return abbreviatingWithTilde(libraryRoot_.string(), seams_.home); }

void HelpModel::copy(std::size_t row)
{
    // An index past the rows does nothing, as every index does while the tool is missing.
    if (row >= commands_.size())
        return;
    if (seams_.clipboard)
        seams_.clipboard->setPlainText(commands_[row].cmd);
    // The confirmation is pressed even without a clipboard.
    commands_[row].copied->pressed();
}

void HelpModel::revealLibrary()
{
    // Passed on whether or not the folder exists; the file manager decides.
    if (seams_.fileViewer)
        seams_.fileViewer->reveal(libraryRoot_);
}

std::string HelpModel::commandText(const HelpContent::Command& command, const AppStrings& strings,
                                   const std::filesystem::path& companionTool)
{
    // Only the install line is formatted; its path goes through shellWord so that it stays one
    // shell word.
    if (command.name == HelpContent::installCommand)
        return strings.format(command.cmdKey, {MCPActivation::shellWord(companionTool.string())});
    return strings.text(command.cmdKey);
}

std::vector<std::string> HelpModel::missingKeys(const AppStrings& strings, std::string_view language)
{
    std::vector<std::string> missing;
    const auto& table = strings.table(language);
    for (const auto key : HelpContent::keys()) {
        // Keys come from HelpContent::keys(), so a key added to the content is checked with no
        // change here.
        if (!table.text(key))
            missing.emplace_back(key);
    }
    return missing;
}

} // namespace ostrel
