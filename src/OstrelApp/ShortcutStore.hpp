// The global shortcuts' key combinations in the user defaults: one key per
// shortcut ("com.vendrix.Ostrel.shortcut.<name>"); absent means the default,
// an empty text no shortcut. The settings window's recorders write through
// it (as its ShortcutBindings), and the hotkeys follow its changes at once;
// they stand aside while a recorder has the keyboard. Main thread only.
#pragma once

#include "OstrelApp/KeyCombination.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelApp/ShortcutBindings.hpp"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

class UserDefaults;

class ShortcutStore final : public ShortcutBindings {
public:
    static constexpr std::string_view contextAction = "contextAction";
    static constexpr std::string_view openLibrary = "openLibrary";
    static constexpr std::string_view keyPrefix = "com.vendrix.Ostrel.shortcut.";

    // Both shortcuts, in the settings window's order.
    static std::span<const std::string_view> names();
    static bool known(std::string_view name);
    static std::string key(std::string_view name);
    // Super stands for the platform's Command: Ctrl+Shift+L and O already
    // belong to common applications.
    static KeyCombination defaultCombination(std::string_view name);

    // Refused: not a combination, or one that is not allowed system-wide.
    struct Refused : std::invalid_argument {
        using std::invalid_argument::invalid_argument;
    };
    // The text of one combination ("none" is not one); throws Refused.
    static KeyCombination accept(std::string_view text);

    explicit ShortcutStore(UserDefaults& defaults);

    // The current combination; nothing for no shortcut (and for an unknown
    // name). A stored text that is not an allowed combination (edited by
    // hand) counts as absent.
    std::optional<KeyCombination> shortcut(std::string_view name) const;
    // Stores a combination, or with nothing, no shortcut. Throws
    // std::invalid_argument for an unknown name, and whatever the defaults
    // throw when the change cannot be written (the old one stays).
    void store(std::string_view name, const std::optional<KeyCombination>& combination);
    void reset(std::string_view name);

    // Called with the name after each change of its combination (not for
    // writes that leave it as it was).
    [[nodiscard]] Subscription observe(std::function<void(std::string_view name)> observer);

    // ShortcutBindings: the text form, "" for no shortcut.
    std::string combination(std::string_view name) const override;
    // "" stores no shortcut. False for a refused text or an unknown name, and
    // for a failed write, which is logged.
    bool setCombination(std::string_view name, std::string_view combination) override;
    void setRecording(bool active) override { recording = active; }

    // Whether a recorder has the keyboard now; Hotkeys suspends the global
    // shortcuts meanwhile.
    Observable<bool> recording{false};

private:
    void changed(std::string_view name, const std::optional<KeyCombination>& before);

    UserDefaults& defaults_;
    std::map<int, std::function<void(std::string_view)>> observers_;
    std::shared_ptr<int> observersAlive_ = std::make_shared<int>(0);
    int nextObserver_ = 0;
};

} // namespace ostrel
