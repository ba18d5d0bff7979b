// What the update dialog shows: the Updater drives it as its UpdateUserDriver,
// the widget (Views/UpdateDialog) binds to `state` and calls the buttons'
// operations. Texts come from the app's string tables ("update.dialog.").
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Updater/UpdateUserDriver.hpp"

#include <functional>
#include <string>

namespace ostrel {

class UpdateDialogModel final : public UpdateUserDriver {
public:
    enum class Phase { hidden, found, upToDate, installing, failed };
    struct State {
        Phase phase = Phase::hidden;
        std::string headline;    // "Ostrel 2.0 is available - you have 1.0"
        std::string description; // the feed's text, shown as plain text
        std::string message;     // a refusal or failure
        double progress = 0;     // while installing, 0..1
        bool operator==(const State&) const = default;
    };

    Observable<State> state;
    // Wired to Updater::installFound and Updater::later.
    std::function<void()> onInstall;
    std::function<void()> onLater;

    // The buttons: Install (found), Later (found), Close (up to date, failed).
    void install();
    void later();
    void close();

    void showFound(const std::string& displayVersion, const std::string& currentVersion,
                   const std::string& description) override;
    void showUpToDate() override;
    void showProgress(double fraction) override;
    void showRefusal(const std::string& text) override;
    void showMessage(const std::string& text) override;
    void dismiss() override;

private:
    void update(const std::function<void(State&)>& change);
};

} // namespace ostrel
