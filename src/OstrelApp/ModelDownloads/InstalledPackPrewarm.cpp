/*
 * Runs when a pack finishes installing: only for the gigaam pack, and only with a prewarm set, it
 * asks the service to prewarm that engine and logs a reply that carries an error.
 */
#include "OstrelApp/ModelDownloads/InstalledPackPrewarm.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

namespace ostrel {

InstalledPackPrewarm::InstalledPackPrewarm(Prewarm prewarm) : prewarm_(std::move(prewarm)) {}

void InstalledPackPrewarm::operator()(const ModelPack& pack) const
{
    if (pack != ModelPack(EngineKind::gigaam) || !prewarm_)
        return;
    ostrelLog("app: prewarming the newly installed gigaam pack");
    prewarm_("gigaam", [](std::exception_ptr error) {
        if (error)
            ostrelLog("app: prewarm after installation failed: " + describeException(error));
    });
}

} // namespace ostrel
