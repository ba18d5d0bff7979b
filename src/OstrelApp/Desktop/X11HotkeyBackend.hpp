// Global shortcuts as passive key grabs on the X root window, over an X
// connection of its own whose socket the Qt loop watches. Each combination is
// grabbed with its NumLock and CapsLock variants; one that another client
// holds is logged once and left unbound. The server reports a held key as one
// press (detectable auto-repeat), and a press while the key is down is
// ignored, so holding a combination fires it once. Suspended, it releases
// every grab and grabs the bound combinations again when it ends. Main thread.
#pragma once

#include "OstrelApp/HotkeyBackend.hpp"

#include <memory>
#include <string>

namespace ostrel {

class X11HotkeyBackend final : public HotkeyBackend {
public:
    // Nothing when no X server answers at display (empty: $DISPLAY).
    static std::unique_ptr<X11HotkeyBackend> connect(const std::string& display = {});
    ~X11HotkeyBackend() override;
    X11HotkeyBackend(const X11HotkeyBackend&) = delete;
    X11HotkeyBackend& operator=(const X11HotkeyBackend&) = delete;

    void setOnActivated(Activated activated) override;
    void bind(std::string_view name, const std::optional<KeyCombination>& combination) override;
    void setSuspended(bool suspended) override;
    // Whether the named shortcut holds its grabs now.
    bool bound(std::string_view name) const;

private:
    struct State;
    explicit X11HotkeyBackend(std::unique_ptr<State> state);
    void release(std::string_view name);
    void grabKeys(const std::string& name, const KeyCombination& combination);
    void readEvents();

    std::unique_ptr<State> state_;
};

} // namespace ostrel
