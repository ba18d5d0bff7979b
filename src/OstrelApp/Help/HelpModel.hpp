// The help window's logic: the command rows' texts and their copy buttons
// (none when the build lacks the companion tool: the section says so), the
// library location as shown, and its reveal. The shell builds a new model
// (with a new view) on every request, so the library root and the tool are
// looked at once.
#pragma once

#include "OstrelApp/CopyConfirmation.hpp"
#include "OstrelApp/Help/HelpContent.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;
class Clipboard;
class Executor;
class FileViewer;

struct HelpSeams {
    Executor* main = nullptr;        // clears the copy check marks
    Clipboard* clipboard = nullptr;
    FileViewer* fileViewer = nullptr; // reveals the library folder
    std::string home;                 // for "~"
    // Asked when the texts are built; unset: Paths::companionTool().
    std::function<std::filesystem::path()> companionTool = {};
};

class HelpModel {
public:
    struct CommandRow {
        std::string cmd;    // shown and copied exactly
        std::string detail;
        std::unique_ptr<CopyConfirmation> copied;
    };

    HelpModel(std::filesystem::path libraryRoot, HelpSeams seams);

    const std::filesystem::path& libraryRoot() const { return libraryRoot_; }
    // The root with the home folder as "~".
    std::string location() const;

    // Empty while the companion tool is not installed.
    std::vector<CommandRow>& commandRows() { return commands_; }
    // The registration's sentence that this version has no tool; nothing while one is installed.
    const std::optional<std::string>& toolMissing() const { return toolMissing_; }
    void copy(std::size_t row);
    void revealLibrary();

    // A command's text: the looked-up "cmd" text; the install line's "%@" is
    // the companion tool's path as one shell word.
    static std::string commandText(const HelpContent::Command& command, const AppStrings& strings,
                                   const std::filesystem::path& companionTool);
    // The window's keys without a text in that language's table.
    static std::vector<std::string> missingKeys(const AppStrings& strings, std::string_view language);

private:
    std::filesystem::path libraryRoot_;
    HelpSeams seams_;
    std::vector<CommandRow> commands_;
    std::optional<std::string> toolMissing_;
};

} // namespace ostrel
