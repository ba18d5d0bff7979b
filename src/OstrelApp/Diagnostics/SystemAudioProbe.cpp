/*
 * Opens a SystemTap, starts and stops it, and returns a TapError's message; any other exception
 * reaches the caller.
 */
#include "OstrelApp/Diagnostics/SystemAudioProbe.hpp"

#include "OstrelCapture/Sources/SystemTap.hpp"

namespace ostrel::SystemAudioProbe {

std::optional<std::string> run(const std::string& server)
{
    try {
        SystemTap tap(server);
        tap.start();
        tap.stop();
        return std::nullopt;
    } catch (const TapError& e) {
        return std::string(e.what());
    }
}

} // namespace ostrel::SystemAudioProbe
