/*
 * Turns on the copy check mark on a press and posts its clearing on the main executor after the
 * shown delay.
 */
#include "OstrelApp/CopyConfirmation.hpp"

#include "OstrelCore/Concurrency/Executor.hpp"

namespace ostrel {

void CopyConfirmation::pressed()
{
    if (!main_)
        return;
    copied = true;
    // The weak pointer expires with the owner, so a task that runs later leaves copied untouched.
    main_->postAfter(shown, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            copied = false;
    });
}

} // namespace ostrel
