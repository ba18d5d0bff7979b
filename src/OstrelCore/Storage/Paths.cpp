/*
 * Works out every on-disk location from the environment. Each XDG variable counts only when it
 * holds an absolute path; otherwise a fixed folder under home() is used, and home() falls back
 * from $HOME to the password database and then to "/". The documents folder is read from
 * user-dirs.dirs in the config folder. The runtime folder comes from $XDG_RUNTIME_DIR or a private
 * folder under $TMPDIR that is checked before use. The install prefix comes from /proc/self/exe.
 * Nothing is cached: each call reads the environment again, and only runtimeDir and
 * ensurePrivateFolder create folders.
 */
#include "OstrelCore/Storage/Paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel::Paths {
namespace {

// XDG says relative values are invalid and must be ignored.
std::optional<fs::path> absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    // An unset value, an empty one and a relative one all come back as nullopt alike.
    if (!value || !*value || value[0] != '/')
        return std::nullopt;
    return fs::path(value);
}

fs::path xdg(const char* name, const char* fallbackUnderHome)
{
    if (auto v = absoluteEnv(name))
        return *v;
    // home() always returns a path, so this does too: with XDG_CONFIG_HOME unset and HOME=/home/u,
    // ".config" gives /home/u/.config.
    return home() / fallbackUnderHome;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line like XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<fs::path> userDocumentsDir()
{
    // A missing or unreadable file leaves the stream failed, so the loop never runs and the result
    // is nullopt.
    std::ifstream in(xdg("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        // Matches only at the start of the line with no space before "=", so indented or commented
        // lines are skipped.
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        // Quotes are stripped only when they are at both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // "$HOME/Documents" gives substr(5) = "/Documents", and relative_path drops its leading
        // slash, so it is joined under home() as home()/Documents.
        if (value.rfind("$HOME", 0) == 0)
            return home() / fs::path(value.substr(5)).relative_path();
        // Any other form is skipped and the scan goes on, so the first usable line wins.
        if (!value.empty() && value[0] == '/')
            return fs::path(value);
    }
    return std::nullopt;
}

} // namespace

fs::path home()
{
    if (auto v = absoluteEnv("HOME"))
        return *v;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path configDir() { return xdg("XDG_CONFIG_HOME", ".config") / "ostrel"; }

fs::path userDefaultsFile(std::string_view domain)
{
    return configDir() / (std::string(domain) + ".json");
}

fs::path systemdUserUnitsDir() { return xdg("XDG_CONFIG_HOME", ".config") / "systemd" / "user"; }

fs::path autostartDir() { return xdg("XDG_CONFIG_HOME", ".config") / "autostart"; }

fs::path stateDir() { return xdg("XDG_STATE_HOME", ".local/state") / "ostrel"; }

fs::path serviceCrashLedger() { return stateDir() / "service-crashes.json"; }

fs::path handoverRecord() { return stateDir() / "handover.json"; }

fs::path logsDir() { return stateDir() / "logs"; }

fs::path modelsDir() { return xdg("XDG_DATA_HOME", ".local/share") / "ostrel" / "models"; }

fs::path cacheDir() { return xdg("XDG_CACHE_HOME", ".cache") / "ostrel"; }

fs::path defaultLibraryRoot()
{
    if (auto docs = userDocumentsDir())
        return *docs / "Ostrel";
    return home() / "Documents" / "Ostrel";
}

fs::path runtimeDir()
{
    if (auto v = absoluteEnv("XDG_RUNTIME_DIR"))
        return *v;
    // Example: uid 1000 with TMPDIR unset gives /tmp/ostrel-1000.
    const fs::path base = absoluteEnv("TMPDIR").value_or("/tmp");
    const fs::path dir = base / ("ostrel-" + std::to_string(getuid()));
    // EEXIST is accepted so a folder left by an earlier run is reused; the check below decides
    // whether it can be.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create runtime folder " + dir.string());
    struct stat st {};
    // lstat rather than stat, so a link planted under that name fails S_ISDIR. The folder must
    // also be owned by this uid and have no group or other permission bits.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        throw std::runtime_error("runtime folder " + dir.string() + " is not a private folder of this user");
    return dir;
}

fs::path serviceSocket()
{
    if (auto v = absoluteEnv("OSTREL_SERVICE_SOCKET"))
        return *v;
    return runtimeDir() / "com.vendrix.OstrelService.sock";
}

fs::path executableDir()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, this falls back to the current folder; current_path without an
    // error code throws if that fails too.
    return ec ? fs::current_path() : self.parent_path();
}

fs::path installPrefix()
{
    if (auto v = absoluteEnv("OSTREL_PREFIX"))
        return *v;
    // Example: a program running as /usr/bin/ostrel gives executableDir /usr/bin and prefix /usr.
    return executableDir().parent_path();
}

fs::path companionTool() { return installPrefix() / "libexec" / "ostrel" / "ostrel"; }

fs::path claudeDesktopConfigFile()
{
    return xdg("XDG_CONFIG_HOME", ".config") / "Claude" / "claude_desktop_config.json";
}

bool ensurePrivateFolder(const fs::path& folder)
{
    std::error_code ec;
    // is_directory follows links, so a link to a folder counts as already there.
    if (fs::is_directory(folder, ec))
        return true;
    // The recursion climbs to the first existing ancestor and creates the missing folders on the
    // way back down. The root is its own parent, which ends the climb.
    if (folder.has_parent_path() && folder.parent_path() != folder && !ensurePrivateFolder(folder.parent_path()))
        return false;
    // EEXIST plus a directory check covers another process creating the folder at the same moment;
    // an existing non-folder gives false.
    return mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && fs::is_directory(folder, ec));
}

} // namespace ostrel::Paths
