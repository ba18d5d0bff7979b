// The state of the last update check: the update controller holds it, the
// About tab shows it. Here, below both, so the tab needs no updater.
#pragma once

namespace ostrel {

// offInThisBuild and systemManaged: this copy never updates itself (a build
// without a feed address, or an install that the system's packages own).
enum class UpdateCheckState { idle, checking, upToDate, failed, offInThisBuild, systemManaged };

} // namespace ostrel
