// The Recording tab: microphone, the three capture sliders, bit rate, echo
// cleanup, consent reminder, library folder, copying of dropped files and the
// cleanup age. The library folder is written straight into the stored record
// and handed to the shell, which moves the library.
#pragma once

#include "OstrelApp/LibraryBusy.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Settings/SettingsModel.hpp"
#include "OstrelApp/Settings/SliderRowModel.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct InputDeviceEntry {
    std::string uid;   // "" = the system default input
    std::string title; // shown as it is (device names come from the sound server)
    bool operator==(const InputDeviceEntry&) const = default;
};

struct RecordingTabSeams {
    // The machine's input devices (uid, name), monitors left out; read each
    // time the picker's entries are built.
    std::function<std::vector<InputDeviceEntry>()> inputDevices;
    // Why the library cannot change now; nothing when it can.
    std::function<std::optional<LibraryBusy>()> libraryBusy;
    // The folder picker; nothing when cancelled.
    std::function<std::optional<std::filesystem::path>()> pickFolder;
    // Apply the folder now stored in the record; true when accepted.
    std::function<bool()> onLibraryFolderChanged;
    // The chosen folder could not be stored (a path that is not UTF-8 text,
    // a failed write): the shell refuses it with its unusable-folder alert.
    std::function<void(const std::filesystem::path&)> onLibraryFolderNotStored;
    std::string home;                          // for the "~" abbreviation
    std::filesystem::path defaultLibraryRoot;  // shown when no folder is stored
};

// The library row's text: the stored path when present and not empty, else
// the default root, either with the home folder as "~".
std::string libraryDisplayPath(const std::optional<std::string>& stored, const std::filesystem::path& defaultRoot,
                               std::string_view home);

class RecordingTabModel {
public:
    enum class Slider { preRoll, watchdog, minCallDuration };

    RecordingTabModel(SettingsModel& settings, RecordingTabSeams seams);

    // Microphone picker: the system default first, the devices, then the
    // stored device when it is not connected (it stays selected and stored).
    std::vector<InputDeviceEntry> microphoneEntries() const;
    std::string microphone() const; // the selection; "" = system default
    void setMicrophone(const std::string& uid);

    SliderRowModel& slider(Slider which);
    SettingsModel& settingsModel() { return settings_; }

    void setBitrate(int64_t kbps);
    void setEchoCancellation(bool on);
    void setConsentReminder(bool on);
    void setCopyDropped(bool on);
    void setAutoCleanupDays(int64_t days);

    Observable<std::string> libraryDisplay;
    // The busy alert to show, by its reason; nothing once it is dismissed.
    Observable<std::optional<LibraryBusy>> showLibraryBusyAlert;
    void chooseLibraryFolder();

private:
    void refreshLibraryDisplay();

    SettingsModel& settings_;
    RecordingTabSeams seams_;
    std::vector<std::unique_ptr<SliderRowModel>> sliders_;
};

} // namespace ostrel
