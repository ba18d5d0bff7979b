/*
 * The continuation `go` runs once, either when the editor guard answers or at once without a
 * guard. It stops on a refusal from the guard or from beforeLaunch, and otherwise starts the
 * detached instance, reports done(true) and then quits.
 */
#include "OstrelApp/Relauncher.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

namespace ostrel {

Relauncher::Relauncher(Environment environment) : env_(std::move(environment)) {}

std::vector<std::string> Relauncher::arguments(long pid)
{
    return {"--wait-for-pid", std::to_string(pid)};
}

void Relauncher::relaunch(std::function<bool()> beforeLaunch, std::function<void(bool)> done)
{
    // Captured by value, so the continuation can still run when the guard calls it later.
    auto go = [env = env_, beforeLaunch = std::move(beforeLaunch), done = std::move(done)](bool proceed) {
        if (!proceed) {
            ostrelLog("app: relaunch cancelled at an unsaved editor");
            if (done)
                done(false);
            return;
        }
        if (beforeLaunch && !beforeLaunch()) {
            if (done)
                done(false);
            return;
        }
        if (!env.startDetached || !env.startDetached(env.program, arguments(env.pid)))
            ostrelLog("app: cannot start " + env.program + " for the relaunch; quitting anyway");
        if (done)
            done(true);
        if (env.quit)
            env.quit();
    };
    if (env_.guardEditors)
        env_.guardEditors(std::move(go));
    else
        go(true);
}

} // namespace ostrel
