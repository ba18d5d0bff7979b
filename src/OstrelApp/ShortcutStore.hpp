// The global shortcuts' key combinations in the user defaults: one key per
// shortcut ("com.vendrix.Ostrel.shortcut.<name>"); absent means the default,
// an empty text no shortcut. The settings window's recorders write through
// it (as its ShortcutBindings), and the hotkeys follow its changes at once;
// they stand aside while a recorder has the keyboard. Two shortcuts never
// share a combination (one of them would never fire): every way of setting
// one refuses a combination the other has. Main thread only.
#pragma once

#include "OstrelApp/KeyCombination.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelApp/ShortcutBindings.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

    // Refused: not a combination, one that is not allowed system-wide, or
    // one the other shortcut has. `outcome` says which, `holder` who has it.
    struct Refused : std::invalid_argument {
        Refused(ShortcutChange::Outcome outcome, const std::string& message, std::string holder = {})
            : std::invalid_argument(message), outcome(outcome), holder(std::move(holder))
        {
        }
        ShortcutChange::Outcome outcome;
        std::string holder;
    };
    // The text of one combination ("none" is not one); throws Refused.
    static KeyCombination accept(std::string_view text);

    explicit ShortcutStore(UserDefaults& defaults);

    // The current combination; nothing for no shortcut (and for an unknown
    // name). A stored text that is not an allowed combination (edited by
    // hand) counts as absent.
    std::optional<KeyCombination> shortcut(std::string_view name) const;
    // The other shortcut whose combination this is now, if any.
    std::optional<std::string_view> holder(std::string_view name, const KeyCombination& combination) const;

    // Stores a combination, or with nothing, no shortcut. Throws Refused for
    // a combination the other shortcut has, std::invalid_argument for an
    // unknown name, and whatever the defaults throw when the change cannot be
    // written (the old one stays in every case).
    void store(std::string_view name, const std::optional<KeyCombination>& combination);
    // Back to the default combination; throws as store() does.
    void reset(std::string_view name);

    // Called with the name after each change of its combination (not for
    // writes that leave it as it was).
    [[nodiscard]] Subscription observe(std::function<void(std::string_view name)> observer);

    // ShortcutBindings: the text form, "" for no shortcut.
    std::string combination(std::string_view name) const override;
    // "" stores no shortcut. A failed write is logged.
    ShortcutChange setCombination(std::string_view name, std::string_view combination) override;
    void setRecording(bool active) override { recording = active; }

    // Whether a recorder has the keyboard now; Hotkeys suspends the global
    // shortcuts meanwhile.
    Observable<bool> recording{false};

private:
    // Throws Refused when the other shortcut has the combination.
    void refuseTaken(std::string_view name, const std::optional<KeyCombination>& combination) const;
    void changed(std::string_view name, const std::optional<KeyCombination>& before);

    UserDefaults& defaults_;
    std::map<int, std::function<void(std::string_view)>> observers_;
    std::shared_ptr<int> observersAlive_ = std::make_shared<int>(0);
    int nextObserver_ = 0;
};

} // namespace ostrel
