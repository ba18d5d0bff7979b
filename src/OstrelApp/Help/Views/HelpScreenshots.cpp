#include "OstrelApp/Help/Views/HelpScreenshots.hpp"

#include "OstrelApp/Help/Views/HelpView.hpp"

#include <optional>

namespace ostrel {

void addHelpScreenshots(ScreenshotRegistry& registry)
{
    // --tool: the companion tool's path; without it, where this build puts it.
    registry.add("help", "[--root PATH] [--tool PATH]", [](const ScreenshotRequest& request) {
        std::filesystem::path root = "/home/user/Documents/Ostrel";
        std::optional<std::filesystem::path> tool;
        const auto& args = request.arguments;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--root" && i + 1 < args.size())
                root = args[++i];
            else if (args[i] == "--tool" && i + 1 < args.size())
                tool = args[++i];
            else
                throw AppStateFlags::Error("help takes --root PATH and --tool PATH, not " + args[i]);
        }
        HelpSeams seams; // no clipboard, viewer or executor: nothing is pressed
        seams.home = "/home/user";
        if (tool)
            seams.companionTool = [tool = *tool] { return tool; };
        HelpView view(root, seams);
        view.resize(560, 620);
        return grabOffscreen(view);
    });
}

} // namespace ostrel
