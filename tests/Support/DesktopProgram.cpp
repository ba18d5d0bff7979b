/*
 * Desktop test helpers: writing the onboarding defaults through the ostrelctl program, reading the
 * program's log under a home folder, and listing visible X windows through xdotool.
 */
#include "Support/DesktopProgram.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"

#include <sstream>
#include <stdexcept>

namespace ostrel::test::desktop {

void skipOnboarding()
{
    const std::string consent = " defaults write " + std::string(EULAAcceptance::versionKey) + " --string "
                                + std::string(EULAAcceptance::currentVersion);
    // Each write begins with a space because it is appended straight to the ctl path; the first
    // failing write throws, and the remaining ones are not run.
    for (const std::string& write : {consent, std::string(" defaults write com.vendrix.Ostrel.onboardingComplete --bool true")}) {
        if (run(ctl + write).status != 0)
            throw std::runtime_error("cannot write the defaults:" + write);
    }
}

std::string programLog(const std::filesystem::path& home)
{
    const auto file = home / ".local/state/ostrel/logs/ostrel.log";
    return std::filesystem::exists(file) ? readFile(file) : std::string();
}

std::vector<std::string> shownWindows(const std::string& namePattern)
{
    // The pattern goes between single quotes as is, so it must hold no single quote of its own.
    std::istringstream found(run("xdotool search --onlyvisible --name '" + namePattern + "'").out);
    std::vector<std::string> ids;
    // xdotool prints one id per line; empty lines are skipped.
    for (std::string line; std::getline(found, line);) {
        if (!line.empty())
            ids.push_back(line);
    }
    return ids;
}

} // namespace ostrel::test::desktop
