// The diagnostics window's system-audio test on the real layer: a SystemTap
// started and stopped at once, nothing recorded. Blocking (bounded by the
// sound-server layer's own time limits); run it on a worker.
#pragma once

#include <optional>
#include <string>

namespace ostrel::SystemAudioProbe {

// Nothing when capture could be set up and started; else the TapError text.
// server: empty = the default (PULSE_SERVER, then the session's).
std::optional<std::string> run(const std::string& server = {});

} // namespace ostrel::SystemAudioProbe
