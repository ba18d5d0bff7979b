/*
 * Turns named key combinations into passive grabs on the root window and reports each grabbed
 * press as an activation. connect opens the connection, finds the root of the chosen screen, loads
 * the key symbols, learns which ModN bits carry Alt, Super and NumLock, and asks for detectable
 * auto-repeat; the constructor then hooks the connection's socket to readEvents. bind stores the
 * combination in bindings and, unless suspended, grabKeys grabs every keycode that makes the key
 * under four lock variants, keeping it in grabs only when all of them succeed. readEvents matches
 * presses against grabs and posts onActivated to a later turn of the Qt loop against context.
 */
#include "OstrelApp/Desktop/X11HotkeyBackend.hpp"

#include "OstrelApp/Desktop/KeySymbols.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace ostrel {

namespace {

// The X error code that grabKeys reads as the combination being grabbed by another client already;
// any other error code is logged with its number instead.
constexpr std::uint8_t badAccess = 10;

// Keysyms that name the modifiers whose bits vary between key maps.
constexpr xcb_keysym_t numLockSym = 0xff7f;
// readModifierMap compares these with the first four columns of each modifier key to learn which
// ModN bit carries Alt or Super.
constexpr xcb_keysym_t altSyms[] = {0xffe9, 0xffea};   // Alt_L, Alt_R
constexpr xcb_keysym_t superSyms[] = {0xffeb, 0xffec}; // Super_L, Super_R

} // namespace

// Owns the X connection and the key symbols, which the destructor frees, along with the modifier
// bits learned from the key map and the shortcuts that are grabbed or only bound.
struct X11HotkeyBackend::State {
    // One shortcut's grab: modifiers is the X mask from modifiersOf, and keycodes holds each
    // keycode that produces the key. Each keycode is grabbed once for each of the four lock
    // variants.
    struct Grab {
        KeyCombination combination;
        std::uint16_t modifiers = 0;
        std::vector<xcb_keycode_t> keycodes;
    };

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t* symbols = nullptr;
    // These defaults stay when readModifierMap gets no reply or finds no key for Alt, Super or
    // NumLock.
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = XCB_MOD_MASK_2;
    // Holds only shortcuts whose every grab succeeded. std::less<> lets a string_view look up an
    // entry without building a string.
    std::map<std::string, Grab, std::less<>> grabs;
    // What each shortcut is bound to, grabbed or not (while suspended).
    std::map<std::string, KeyCombination, std::less<>> bindings;
    bool suspended = false;
    std::set<xcb_keycode_t> held; // keys whose press counted, until their release
    std::unique_ptr<QSocketNotifier> notifier;
    // Queued activations and readEvents calls are posted against this object, so resetting it in
    // the destructor drops the ones still waiting.
    std::unique_ptr<QObject> context; // activations are posted against it
    Activated onActivated;
    // Set once, when the connection fails. grabKeys then does nothing, and readEvents stops
    // checking for the failure.
    bool lost = false;

    ~State()
    {
        // The notifier goes before the connection whose descriptor it watches.
        notifier.reset();
        if (symbols)
            xcb_key_symbols_free(symbols);
        if (connection)
            xcb_disconnect(connection);
    }

    // The four lock states a press may come with: none, NumLock, CapsLock and both. With NumLock
    // on the default Mod2 the masks are 0, Mod2, Lock and Mod2|Lock, so a grab made under each one
    // works whatever lock is on.
    std::array<std::uint16_t, 4> lockVariants() const
    {
        return {0, numLock, XCB_MOD_MASK_LOCK, std::uint16_t(numLock | XCB_MOD_MASK_LOCK)};
    }

    // Maps the combination's flags to X bits, using the Alt and Super bits read from the key map;
    // e.g. ctrl+alt with Alt on Mod1 gives Control|Mod1.
    std::uint16_t modifiersOf(const KeyCombination& combination) const
    {
        std::uint16_t mask = 0;
        if (combination.modifiers & KeyCombination::ctrl)
            mask |= XCB_MOD_MASK_CONTROL;
        if (combination.modifiers & KeyCombination::alt)
            mask |= alt;
        if (combination.modifiers & KeyCombination::super)
            mask |= super;
        if (combination.modifiers & KeyCombination::shift)
            mask |= XCB_MOD_MASK_SHIFT;
        return mask;
    }

    // Which ModN bits carry NumLock, Alt and Super in this key map.
    void readModifierMap()
    {
        auto* reply = xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
        // Without a reply the default bits stay.
        if (!reply)
            return;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        // The mapping lists keycodes_per_modifier slots for each of the eight modifiers in X order
        // (Shift, Lock, Control, Mod1 to Mod5), so slot i belongs to modifier i / perModifier. For
        // example, with 4 per modifier slot 13 is modifier 3, bit 1<<3, which is Mod1.
        const int perModifier = reply->keycodes_per_modifier;
        const int count = xcb_get_modifier_mapping_keycodes_length(reply);
        bool foundAlt = false, foundSuper = false, foundNumLock = false;
        for (int i = 0; i < count && i < 8 * perModifier; ++i) {
            // Zero marks an empty slot.
            if (codes[i] == 0)
                continue;
            const auto bit = std::uint16_t(1u << (i / perModifier));
            // A key also counts when it gives the modifier only at a shifted level. For each kind,
            // the first key found decides the bit.
            for (int column = 0; column < 4; ++column) {
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, codes[i], column);
                if (sym == numLockSym && !foundNumLock) {
                    numLock = bit;
                    foundNumLock = true;
                } else if (std::find(std::begin(altSyms), std::end(altSyms), sym) != std::end(altSyms) && !foundAlt) {
                    alt = bit;
                    foundAlt = true;
                } else if (std::find(std::begin(superSyms), std::end(superSyms), sym) != std::end(superSyms) &&
                           !foundSuper) {
                    super = bit;
                    foundSuper = true;
                }
            }
        }
        std::free(reply);
    }

    // Without it the server sends a release and a press for every repeat,
    // and a held combination would fire again and again.
    bool requestDetectableRepeat()
    {
        // The per-client flag needs the XKB extension. Without it this returns false, and connect
        // only logs.
        auto* use = xcb_xkb_use_extension_reply(
            connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
        const bool supported = use && use->supported;
        std::free(use);
        if (!supported)
            return false;
        constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        auto* flags = xcb_xkb_per_client_flags_reply(
            connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
        // The reply's value shows whether the server actually set the flag.
        const bool set = flags && (flags->value & flag);
        std::free(flags);
        return set;
    }

    // Undoes what grabKeys sent, for every keycode and every lock variant. The flush sends the
    // ungrabs now instead of leaving them in xcb's buffer.
    void ungrab(const Grab& grab)
    {
        for (const auto keycode : grab.keycodes) {
            for (const auto variant : lockVariants())
                xcb_ungrab_key(connection, keycode, root, std::uint16_t(grab.modifiers | variant));
        }
        xcb_flush(connection);
    }
};

// Returns null when the connection fails, the screen number is out of range or the key symbols
// cannot be loaded; the State destructor then closes what was opened.
std::unique_ptr<X11HotkeyBackend> X11HotkeyBackend::connect(const std::string& display)
{
    auto state = std::make_unique<State>();
    int screenNumber = 0;
    state->connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (xcb_connection_has_error(state->connection))
        return nullptr;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return nullptr;
    state->root = screens.data->root;
    state->symbols = xcb_key_symbols_alloc(state->connection);
    if (!state->symbols)
        return nullptr;
    state->readModifierMap();
    // The backend still works without detectable repeat, but then each repeat comes with a
    // release, so held cannot hold it back.
    if (!state->requestDetectableRepeat())
        ostrelLog("hotkeys: the X server does not report held keys as one press; a held shortcut may fire again");
    return std::unique_ptr<X11HotkeyBackend>(new X11HotkeyBackend(std::move(state)));
}

X11HotkeyBackend::X11HotkeyBackend(std::unique_ptr<State> state) : state_(std::move(state))
{
    state_->context = std::make_unique<QObject>();
    state_->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(state_->connection),
                                                         QSocketNotifier::Read);
    // The slot is bound to context, so it stops when the destructor deletes context.
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated, state_->context.get(),
                     [this] { readEvents(); });
}

X11HotkeyBackend::~X11HotkeyBackend()
{
    // The notifier and context go first, so no socket read or queued activation runs during
    // teardown. The grabs are then released over the connection, which is still open.
    state_->notifier.reset();
    state_->context.reset();
    for (const auto& [name, grab] : state_->grabs)
        state_->ungrab(grab);
}

void X11HotkeyBackend::setOnActivated(Activated activated) { state_->onActivated = std::move(activated); }

// This reports grabs, not bindings, so a shortcut that is suspended or was refused counts as not
// bound.
bool X11HotkeyBackend::bound(std::string_view name) const { return state_->grabs.find(name) != state_->grabs.end(); }

void X11HotkeyBackend::release(std::string_view name)
{
    const auto found = state_->grabs.find(name);
    if (found == state_->grabs.end())
        return;
    state_->ungrab(found->second);
    state_->grabs.erase(found);
}

void X11HotkeyBackend::bind(std::string_view name, const std::optional<KeyCombination>& combination)
{
    // Any earlier grab for the name is released first, so rebinding never leaves the old
    // combination grabbed. A null combination only releases the name and forgets it.
    release(name);
    if (combination)
        state_->bindings.insert_or_assign(std::string(name), *combination);
    else
        state_->bindings.erase(std::string(name));
    // While suspended, the binding is only stored; setSuspended(false) grabs it later.
    if (combination && !state_->suspended)
        grabKeys(std::string(name), *combination);
}

void X11HotkeyBackend::setSuspended(bool suspended)
{
    if (suspended == state_->suspended)
        return;
    state_->suspended = suspended;
    // Releases in between went to the focused window.
    state_->held.clear();
    if (suspended) {
        for (const auto& [name, keys] : state_->grabs)
            state_->ungrab(keys);
        // Only grabs is emptied. bindings is kept, because ending the suspension grabs from it
        // again.
        state_->grabs.clear();
        // A round trip: the server has let the keys go before the next press.
        std::free(xcb_get_input_focus_reply(state_->connection, xcb_get_input_focus(state_->connection), nullptr));
        // The round trip may have read events into xcb's queue, which the socket does not
        // announce, so a read is posted for a later turn.
        QTimer::singleShot(0, state_->context.get(), [this] { readEvents(); });
        return;
    }
    // Each stored binding is grabbed anew, and one that is refused again is logged again.
    for (const auto& [name, combination] : state_->bindings)
        grabKeys(name, combination);
}

void X11HotkeyBackend::grabKeys(const std::string& name, const KeyCombination& combination)
{
    if (state_->lost)
        return;
    const std::string label = combination.text() + " (" + name + ")";
    State::Grab grab{combination, state_->modifiersOf(combination), {}};
    // A key with no keysym, or a keysym that no keycode of the current map produces, leaves
    // keycodes empty and the shortcut unbound.
    if (const auto symbol = KeySymbol::of(combination.key)) {
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(state_->symbols, symbol->keysym)) {
            // The list xcb returns ends at XCB_NO_SYMBOL and is allocated by xcb, hence the free
            // below.
            for (const xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code)
                grab.keycodes.push_back(*code);
            std::free(codes);
        }
    }
    if (grab.keycodes.empty()) {
        ostrelLog("hotkeys: no key of this keyboard makes " + label + "; going on without it");
        return;
    }

    // Every grab is requested before any result is checked; e.g. two keycodes give eight cookies.
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto keycode : grab.keycodes) {
        for (const auto variant : state_->lockVariants()) {
            cookies.push_back(xcb_grab_key_checked(state_->connection, 1, state_->root,
                                                   std::uint16_t(grab.modifiers | variant), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    // Every cookie is checked even after a failure, so each error is read and freed. The log names
    // a taken grab in preference to the last other error code.
    bool taken = false;
    int otherError = 0;
    for (const auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(state_->connection, cookie)) {
            if (error->error_code == badAccess)
                taken = true;
            else
                otherError = error->error_code;
            std::free(error);
        }
    }
    if (taken || otherError) {
        // Part of the variants would make the shortcut work only with NumLock or CapsLock.
        state_->ungrab(grab);
        ostrelLog("hotkeys: " + label +
                  (taken ? std::string(" is taken by another application")
                         : " cannot be grabbed (X error " + std::to_string(otherError) + ")") +
                  "; going on without it");
    } else {
        // Only complete grabs are kept, so readEvents never matches a shortcut that is grabbed
        // only in part.
        state_->grabs.insert_or_assign(name, std::move(grab));
    }
    // The checks may have read events into xcb's queue, which the socket no longer announces.
    QTimer::singleShot(0, state_->context.get(), [this] { readEvents(); });
}

// Reads every event waiting on the socket or in xcb's queue. The first press of a grabbed
// combination becomes one activation, posted for later.
void X11HotkeyBackend::readEvents()
{
    State& s = *state_;
    while (xcb_generic_event_t* event = xcb_poll_for_event(s.connection)) {
        // The high bit marks an event that another client sent; masking it off lets the type be
        // read alone.
        const auto type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            if (type == XCB_KEY_RELEASE) {
                s.held.erase(key->detail);
            } else if (s.held.insert(key->detail).second) {
                // NumLock and CapsLock are left out of the relevant bits, so a press matches
                // whatever the lock state; e.g. Control|Mod2 with NumLock on Mod2 reduces to
                // Control.
                const std::uint16_t relevant = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | s.alt | s.super;
                const std::uint16_t modifiers = key->state & relevant;
                for (const auto& [name, grab] : s.grabs) {
                    if (grab.modifiers == modifiers &&
                        std::find(grab.keycodes.begin(), grab.keycodes.end(), key->detail) != grab.keycodes.end()) {
                        // A handler may open a window or rebind: never inside this loop.
                        QTimer::singleShot(0, s.context.get(), [this, shortcut = name] {
                            if (state_->onActivated)
                                state_->onActivated(shortcut);
                        });
                        // At most one activation is posted per press.
                        break;
                    }
                }
            }
        }
        std::free(event);
    }
    // On failure the notifier stops and the grabs are forgotten, so later presses and binds do
    // nothing.
    if (!s.lost && xcb_connection_has_error(s.connection)) {
        s.lost = true;
        s.notifier->setEnabled(false);
        s.grabs.clear();
        ostrelLog("hotkeys: the connection to the X server is lost; global shortcuts stop");
    }
}

} // namespace ostrel
