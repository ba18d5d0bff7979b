// mcp-register [--config PATH], mcp-command [--path PATH].
#include "Command.hpp"

#include "OstrelCore/MCP/ClaudeDesktopRegistration.hpp"
#include "OstrelCore/MCP/MCPActivation.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

int mcpRegisterCommand(Args& args)
{
    const auto configArg = args.value("--config");
    // Without `--config`, the platform's default config file path from `Paths` is used.
    const std::filesystem::path config = configArg ? std::filesystem::path(*configArg) : Paths::claudeDesktopConfigFile();
    try {
        const auto result = ClaudeDesktopRegistration::add(config, Paths::companionTool().string());
        // This outcome means the config's parent folder is missing; the path is named on stderr
        // and the command exits 1 without writing anything.
        if (result.outcome == ClaudeDesktopRegistration::Outcome::assistantNotInstalled) {
            std::cerr << "Claude Desktop is not installed: " << config.parent_path().string() << " does not exist\n";
            return 1;
        }
        std::cerr << "registered in " << config.string() << "\n";
        if (result.backup)
            std::cerr << "backup: " << result.backup->string() << "\n";
        // Status lines go to stderr and only the resulting config contents go to stdout, so stdout
        // can be piped or diffed.
        std::cout << result.contents << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "registration failed: " << e.what() << "\n";
        return 1;
    }
}

int mcpCommandCommand(Args& args)
{
    const auto path = args.value("--path");
    // Prints the command for the given `--path`, otherwise for the companion tool's installed
    // location.
    std::cout << MCPActivation::claudeCodeCommand(path ? *path : Paths::companionTool().string()) << "\n";
    return 0;
}

const Registration mcpRegister("mcp-register", "mcp-register [--config PATH]", mcpRegisterCommand);
const Registration mcpCommand("mcp-command", "mcp-command [--path PATH]", mcpCommandCommand);

} // namespace
} // namespace ostrelctl
