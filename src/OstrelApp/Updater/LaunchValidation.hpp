// The updater's verdict at start-up.
#pragma once

namespace ostrel {

struct LaunchValidation {
    bool followsUpdate = false; // this launch follows a self-update
    bool mayContinue = true;    // start-up may go on
    bool operator==(const LaunchValidation&) const = default;
};

} // namespace ostrel
