// The settings window's working copy of the record and its one write path.
// The copy is loaded once, when the window is first built, so the values it
// shows survive closing and reopening. A change writes only its own field:
// the stored record is loaded, that field set and the record saved, so values
// other writers stored meanwhile (the menu's language, the onboarding's
// engine) are kept. The library folder is never written here: only the
// Recording tab's folder change and the shell write it.
#pragma once

#include "OstrelCore/Settings/OstrelSettings.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"

#include <functional>
#include <string>

namespace ostrel {

class SettingsModel {
public:
    explicit SettingsModel(SettingsStoring& store);

    const OstrelSettings& settings() const { return settings_; }
    SettingsStoring& store() { return store_; }

    // Sets the field in the working copy and in the stored record; saves.
    // Returns whether the record was stored (a failure is logged).
    template <class T, class V>
    bool change(T OstrelSettings::*field, V&& value)
    {
        settings_.*field = T(std::forward<V>(value));
        return write([&](OstrelSettings& stored) { stored.*field = settings_.*field; });
    }

    // The working copy's library folder only; the Recording tab writes the
    // stored one itself.
    void setWorkingLibraryFolder(std::optional<std::string> path) { settings_.libraryFolderPath = std::move(path); }

    // Writes the folder into the stored record only (the Recording tab's
    // folder change); the working copy is the caller's.
    bool storeLibraryFolder(const std::string& path)
    {
        return write([&](OstrelSettings& stored) { stored.libraryFolderPath = path; });
    }

    // Called after every save that reached the store (ostrelctl prints "saved").
    std::function<void()> onSaved;

private:
    bool write(const std::function<void(OstrelSettings&)>& apply);

    SettingsStoring& store_;
    OstrelSettings settings_;
};

} // namespace ostrel
