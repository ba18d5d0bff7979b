// Whether a tray host is there to show the status item, and word when one
// appears later or goes away: a StatusNotifierWatcher with a host on the
// session bus, or (on X11) an owner of the XEmbed tray selection. Qt settles
// its tray protocol at the first tray query, so the program makes no such
// query until this says a host is there. Main thread.
#pragma once

#include <functional>
#include <memory>

namespace ostrel {

class TrayHostWatcher {
public:
    TrayHostWatcher();
    ~TrayHostWatcher();
    TrayHostWatcher(const TrayHostWatcher&) = delete;
    TrayHostWatcher& operator=(const TrayHostWatcher&) = delete;

    // Asks the bus and the X server now. A watcher that does not answer in
    // time counts as none for now and is asked again later.
    bool present() const;
    // Runs on the main thread each time a host appears where there was none,
    // and once for each new watcher with a host that takes the last one's place.
    std::function<void()> onAppeared;
    // Runs on the main thread each time the last host goes: the watcher's
    // name loses its owner or its host unregisters, the tray selection's
    // owner goes.
    std::function<void()> onGone;

private:
    struct State;
    void recheck();
    std::unique_ptr<State> state_;
};

} // namespace ostrel
