// The user-visible side of an interactive check: the update dialog implements
// it (Views/), tests record it. Called on the main executor.
#pragma once

#include <string>

namespace ostrel {

class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    // A newer build: its display version, the running one and the feed's text.
    virtual void showFound(const std::string& displayVersion, const std::string& currentVersion,
                           const std::string& description) = 0;
    virtual void showUpToDate() = 0;
    virtual void showProgress(double fraction) = 0;
    // The owner refused the install: the found update stays on offer.
    virtual void showRefusal(const std::string& text) = 0;
    // A failure; the dialog stays so the user can read it, with only a way to close.
    virtual void showMessage(const std::string& text) = 0;
    virtual void dismiss() = 0;
};

} // namespace ostrel
