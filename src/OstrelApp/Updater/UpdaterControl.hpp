// What the UpdateController needs of the self-update framework: the Updater
// implements it, tests put a fake in its place. Main executor only.
#pragma once

#include "OstrelApp/Updater/UpdaterDelegate.hpp"

#include <optional>

namespace ostrel {

class UpdaterControl {
public:
    virtual ~UpdaterControl() = default;
    // Arms the feed checks; an error (not configured, managed by the system) leaves them off.
    virtual std::optional<UpdaterError> start() = 0;
    // False while a cycle runs.
    virtual bool canCheckNow() const = 0;
    // A cycle that only reports to the delegate (no window).
    virtual void probeInBackground() = 0;
    // The user-visible cycle: the dialog offers a found update or says none.
    virtual void checkInteractively() = 0;
};

} // namespace ostrel
