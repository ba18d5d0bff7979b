// The state of the last update check: the update controller holds it, the
// About tab shows it. Here, below both, so the tab needs no updater.
#pragma once

namespace ostrel {

enum class UpdateCheckState { idle, checking, upToDate, failed };

} // namespace ostrel
