#include "OstrelApp/Help/Views/HelpScreenshots.hpp"

#include "OstrelApp/Help/Views/HelpView.hpp"

namespace ostrel {

void addHelpScreenshots(ScreenshotRegistry& registry)
{
    registry.add("help", "[--root PATH]", [](const ScreenshotRequest& request) {
        std::filesystem::path root = "/home/user/Documents/Ostrel";
        const auto& args = request.arguments;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--root" && i + 1 < args.size())
                root = args[++i];
            else
                throw AppStateFlags::Error("help takes --root PATH, not " + args[i]);
        }
        HelpSeams seams; // no clipboard, viewer or executor: nothing is pressed
        seams.home = "/home/user";
        seams.companionTool = [] { return std::filesystem::path("/usr/libexec/ostrel/ostrel"); };
        HelpView view(root, seams);
        view.resize(560, 620);
        return grabOffscreen(view);
    });
}

} // namespace ostrel
