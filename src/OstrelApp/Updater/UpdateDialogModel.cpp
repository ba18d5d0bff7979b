/*
 * Holds the update dialog's state and changes it on the updater's calls and the dialog's buttons.
 * Every change goes through update, which copies the current State, edits the copy and sets it
 * back as one value, so observers see each change whole. Buttons act only in the phases that show
 * them.
 */
#include "OstrelApp/Updater/UpdateDialogModel.hpp"

#include "OstrelApp/AppStrings.hpp"

#include <algorithm>

namespace ostrel {

void UpdateDialogModel::update(const std::function<void(State&)>& change)
{
    State next = state.get();
    change(next);
    state.set(std::move(next));
}

void UpdateDialogModel::install()
{
    // Install from any other phase is ignored, so a second press while installing does nothing.
    if (state.get().phase != Phase::found)
        return;
    update([](State& s) {
        s.phase = Phase::installing;
        s.message.clear();
        s.progress = 0;
    });
    if (onInstall)
        onInstall();
}

void UpdateDialogModel::later()
{
    if (state.get().phase != Phase::found)
        return;
    // onLater runs while the phase is still found, before dismiss resets it.
    if (onLater)
        onLater(); // the Updater ends its cycle and dismisses
    dismiss();
}

void UpdateDialogModel::close()
{
    if (state.get().phase == Phase::upToDate || state.get().phase == Phase::failed)
        dismiss();
}

void UpdateDialogModel::showFound(const std::string& displayVersion, const std::string& currentVersion,
                                  const std::string& description)
{
    update([&](State& s) {
        s = State{};
        s.phase = Phase::found;
        s.headline = AppStrings::shared().format("update.dialog.found", {displayVersion, currentVersion});
        s.description = description;
    });
}

void UpdateDialogModel::showUpToDate()
{
    update([](State& s) {
        s = State{};
        s.phase = Phase::upToDate;
        s.headline = AppStrings::shared().text("update.dialog.upToDate");
    });
}

void UpdateDialogModel::showProgress(double fraction)
{
    // Progress is taken only while installing and is clamped, so 1.3 shows as 1 and -0.2 as 0.
    if (state.get().phase == Phase::installing)
        update([&](State& s) { s.progress = std::clamp(fraction, 0.0, 1.0); });
}

void UpdateDialogModel::showRefusal(const std::string& text)
{
    update([&](State& s) {
        s.phase = Phase::found; // the offer stays
        s.message = text;
        s.progress = 0;
    });
}

void UpdateDialogModel::showMessage(const std::string& text)
{
    update([&](State& s) {
        s.phase = Phase::failed;
        s.message = text;
    });
}

void UpdateDialogModel::dismiss()
{
    update([](State& s) { s = State{}; });
}

} // namespace ostrel
