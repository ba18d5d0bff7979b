// Every place on disk the system uses, in one spot. Each honours the XDG
// variables (so tests point them at temporary folders); nothing else builds
// these paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::Paths {

std::filesystem::path home();
// $XDG_CONFIG_HOME/ostrel (default ~/.config/ostrel): the user-defaults files.
std::filesystem::path configDir();
// One JSON file per user-defaults domain.
std::filesystem::path userDefaultsFile(std::string_view domain = "com.vendrix.Ostrel");
// $XDG_CONFIG_HOME/systemd/user (default ~/.config/systemd/user): where the
// user's own systemd units live, the service's agent units among them.
std::filesystem::path systemdUserUnitsDir();
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart): the desktop's
// login items, the application's own among them.
std::filesystem::path autostartDir();
// $XDG_STATE_HOME/ostrel (default ~/.local/state/ostrel): the application's
// state (the service's crash counts).
std::filesystem::path stateDir();
// stateDir()/service-crashes.json: how often the service died running each
// session (the application's ServiceCrashLedger).
std::filesystem::path serviceCrashLedger();
// stateDir()/handover.json: files a launch handed to the running application,
// until they are sessions (the application's HandoverRecord).
std::filesystem::path handoverRecord();
// stateDir()/logs.
std::filesystem::path logsDir();
// $XDG_DATA_HOME/ostrel/models (default ~/.local/share/ostrel/models).
std::filesystem::path modelsDir();
// $XDG_CACHE_HOME/ostrel (default ~/.cache/ostrel): temporary recordings and caches.
std::filesystem::path cacheDir();
// The XDG documents folder + "/Ostrel", else ~/Documents/Ostrel.
std::filesystem::path defaultLibraryRoot();
// $XDG_RUNTIME_DIR, else a private ostrel-<uid> folder created 0700 in
// $TMPDIR (default /tmp).
// Throws std::runtime_error when the fallback folder exists but is not a
// directory we own with mode 0700 (someone else could read or plant sockets).
std::filesystem::path runtimeDir();
// OSTREL_SERVICE_SOCKET, else runtimeDir()/"com.vendrix.OstrelService.sock".
std::filesystem::path serviceSocket();
// Where the installed programs and data live: the folder above the running
// executable's bin/ (OSTREL_PREFIX overrides).
std::filesystem::path installPrefix();
// The companion tool that assistants start with "mcp":
// installPrefix()/libexec/ostrel/ostrel.
std::filesystem::path companionTool();
// Claude Desktop's configuration file:
// $XDG_CONFIG_HOME/Claude/claude_desktop_config.json (default ~/.config).
std::filesystem::path claudeDesktopConfigFile();
// The folder of the running executable.
std::filesystem::path executableDir();

// Creates a folder and its missing parents; the folders it creates get mode
// 0700 (an existing folder keeps its mode). False when it cannot.
bool ensurePrivateFolder(const std::filesystem::path& folder);

} // namespace ostrel::Paths
