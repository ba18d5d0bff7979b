/*
 * Backs the Recording tab: each setter writes one field through SettingsModel::change, and the
 * three sliders read and write their int64 fields through lambdas that hold the settings model by
 * reference, so it must outlive this model. The library folder change sets the working copy,
 * writes the stored record, then asks the shell to apply it; a failed store or a refusal from the
 * shell restores the previous working copy and display.
 */
#include "OstrelApp/Settings/RecordingTabModel.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/TildePath.hpp"

#include <algorithm>

namespace ostrel {

std::string libraryDisplayPath(const std::optional<std::string>& stored, const std::filesystem::path& defaultRoot,
                               std::string_view home)
{
    // An empty stored string counts as none, so the row shows the default root instead of a blank.
    if (stored && !stored->empty())
        return abbreviatingWithTilde(*stored, home);
    return abbreviatingWithTilde(defaultRoot.string(), home);
}

namespace {

// The member pointer lets one helper bind any int64 field; the getter reads the working copy.
SliderRowModel makeSlider(SettingsModel& settings, int64_t OstrelSettings::*field, int64_t min, int64_t max,
                          int64_t step)
{
    return SliderRowModel(
        min, max, step, [&settings, field] { return settings.settings().*field; },
        [&settings, field](int64_t v) { settings.change(field, v); });
}

} // namespace

RecordingTabModel::RecordingTabModel(SettingsModel& settings, RecordingTabSeams seams)
    : settings_(settings), seams_(std::move(seams))
{
    // Pushed in the Slider enum's order, which slider() relies on when indexing; unique_ptr keeps
    // each returned reference stable.
    sliders_.push_back(std::make_unique<SliderRowModel>(makeSlider(settings, &OstrelSettings::preRollSeconds, 0, 120, 5)));
    sliders_.push_back(std::make_unique<SliderRowModel>(makeSlider(settings, &OstrelSettings::watchdogSeconds, 30, 600, 10)));
    sliders_.push_back(
        std::make_unique<SliderRowModel>(makeSlider(settings, &OstrelSettings::minCallDurationSeconds, 0, 300, 5)));
    refreshLibraryDisplay();
}

// at() throws for a value outside the three sliders.
SliderRowModel& RecordingTabModel::slider(Slider which) { return *sliders_.at(size_t(which)); }

std::vector<InputDeviceEntry> RecordingTabModel::microphoneEntries() const
{
    std::vector<InputDeviceEntry> entries{{"", AppStrings::shared().text("settings.micSource.systemDefault")}};
    if (seams_.inputDevices) {
        for (auto& device : seams_.inputDevices())
            if (!device.uid.empty())
                entries.push_back(std::move(device));
    }
    const std::string stored = microphone();
    // Example: stored "usb-1" with no such device connected adds an entry labelled with the
    // unknown text, so the picker can still show the selection.
    if (!stored.empty() && std::none_of(entries.begin(), entries.end(), [&](auto& e) { return e.uid == stored; }))
        entries.push_back({stored, AppStrings::shared().format("settings.micSource.unknown", {stored})});
    return entries;
}

std::string RecordingTabModel::microphone() const { return settings_.settings().microphoneUID.value_or(""); }

void RecordingTabModel::setMicrophone(const std::string& uid)
{
    // Writes even for the same uid when the stored presence disagrees: a stored "" with "" chosen
    // is rewritten as no value.
    if (uid == microphone() && settings_.settings().microphoneUID.has_value() == !uid.empty())
        return;
    settings_.change(&OstrelSettings::microphoneUID, uid.empty() ? std::nullopt : std::optional<std::string>(uid));
}

void RecordingTabModel::setBitrate(int64_t kbps) { settings_.change(&OstrelSettings::aacBitrateKbps, kbps); }
void RecordingTabModel::setEchoCancellation(bool on) { settings_.change(&OstrelSettings::echoCancellation, on); }
void RecordingTabModel::setConsentReminder(bool on) { settings_.change(&OstrelSettings::recordingConsentReminder, on); }
void RecordingTabModel::setCopyDropped(bool on) { settings_.change(&OstrelSettings::copyDroppedToLibrary, on); }
void RecordingTabModel::setAutoCleanupDays(int64_t days) { settings_.change(&OstrelSettings::autoCleanupDays, days); }

void RecordingTabModel::refreshLibraryDisplay()
{
    // Reads the working copy, so it shows a folder even before or without its store.
    libraryDisplay = libraryDisplayPath(settings_.settings().libraryFolderPath, seams_.defaultLibraryRoot, seams_.home);
}

void RecordingTabModel::chooseLibraryFolder()
{
    // A busy library shows the alert and opens no picker.
    if (const auto busy = seams_.libraryBusy ? seams_.libraryBusy() : std::nullopt) {
        showLibraryBusyAlert = busy;
        return;
    }
    const auto chosen = seams_.pickFolder ? seams_.pickFolder() : std::nullopt;
    if (!chosen)
        return;
    const auto previous = settings_.settings().libraryFolderPath;
    const std::string path = chosen->string();
    // The working copy and display follow the choice at once, before the store and the shell
    // answer.
    settings_.setWorkingLibraryFolder(path);
    refreshLibraryDisplay();
    // Only the folder goes into the stored record here.
    if (!settings_.storeLibraryFolder(path)) {
        settings_.setWorkingLibraryFolder(previous);
        refreshLibraryDisplay();
        if (seams_.onLibraryFolderNotStored)
            seams_.onLibraryFolderNotStored(*chosen);
        return;
    }
    // Only the shell's acceptance keeps the new working copy; a refusal restores the previous one
    // below.
    if (seams_.onLibraryFolderChanged && seams_.onLibraryFolderChanged())
        return;
    settings_.setWorkingLibraryFolder(previous);
    refreshLibraryDisplay();
}

} // namespace ostrel
