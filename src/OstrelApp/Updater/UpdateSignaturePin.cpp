/*
 * Checks, after a self-update, that the process runs from the install's own bin/Ostrel and that
 * its version folder passes InstallVerifier under the pinned key. verifyRunningBundle() turns the
 * verdict text into a bool and logs any failure.
 */
#include "OstrelApp/Updater/UpdateSignaturePin.hpp"

#include "OstrelApp/Updater/InstallVerifier.hpp"
#include "OstrelApp/Updater/UpdateInstaller.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#ifndef OSTREL_UPDATE_PUBLIC_KEY
#define OSTREL_UPDATE_PUBLIC_KEY ""
#endif

namespace fs = std::filesystem;

namespace ostrel {

RunningInstall RunningInstall::current()
{
    return {"/proc/self/exe", Paths::installPrefix(), Ed25519::parsePublicKey(OSTREL_UPDATE_PUBLIC_KEY)};
}

bool RunningInstall::isPerUserInstall() const { return InstallLayout::ofProgram(executable).has_value(); }

namespace UpdateSignaturePin {

std::string check(const RunningInstall& install)
{
    if (!install.key)
        return "app: no update key is pinned in this build";
    std::error_code ec;
    const fs::path running = fs::canonical(install.executable, ec);
    // The second path is resolved only if the first succeeded. Both are canonical, so links or
    // ".." parts do not cause a false mismatch.
    const fs::path expected = ec ? fs::path() : fs::canonical(install.installPrefix / "bin" / "Ostrel", ec);
    if (ec || running != expected)
        return "app: the running program is not the install's bin/Ostrel";
    // The grandparent of bin/Ostrel is the version folder handed to the verifier.
    return InstallVerifier::verify(expected.parent_path().parent_path(), *install.key).text();
}

bool verifyRunningBundle(const RunningInstall& install)
{
    const std::string verdict = check(install);
    // Only the exact verdict "ok" passes.
    if (verdict == "ok")
        return true;
    ostrelLog("updater: post-update check failed: " + verdict);
    return false;
}

} // namespace UpdateSignaturePin
} // namespace ostrel
