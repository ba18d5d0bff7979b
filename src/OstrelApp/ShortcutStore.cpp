/*
 * Holds the two global shortcuts in UserDefaults under keyPrefix followed by the name. A missing
 * key means the default, Super+Shift+L or Super+Shift+O; a stored empty string means no shortcut;
 * stored text that does not parse or is not global falls back to the default. Writes go through
 * accept() and refuseTaken(), which throw Refused, and setCombination turns these into
 * ShortcutChange outcomes. After a write, observers are told only if the resulting shortcut
 * actually changed.
 */
#include "OstrelApp/ShortcutStore.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

#include <array>
#include <exception>
#include <vector>

namespace ostrel {

namespace {

constexpr std::array<std::string_view, 2> shortcutNames = {ShortcutStore::contextAction, ShortcutStore::openLibrary};

} // namespace

std::span<const std::string_view> ShortcutStore::names() { return shortcutNames; }

bool ShortcutStore::known(std::string_view name) { return name == contextAction || name == openLibrary; }

std::string ShortcutStore::key(std::string_view name) { return std::string(keyPrefix) + std::string(name); }

// openLibrary gets Super+Shift+O, and any other name (contextAction) gets Super+Shift+L.
KeyCombination ShortcutStore::defaultCombination(std::string_view name)
{
    return {KeyCombination::super | KeyCombination::shift, name == openLibrary ? "O" : "L"};
}

// Text that does not parse throws notACombination. A combination failing global() throws
// notGlobal; for example, a plain letter with Shift only is refused.
KeyCombination ShortcutStore::accept(std::string_view text)
{
    using Outcome = ShortcutChange::Outcome;
    const auto combination = KeyCombination::parse(text);
    if (!combination)
        throw Refused(Outcome::notACombination, "\"" + std::string(text) + "\" is not a key combination");
    if (!combination->global())
        throw Refused(Outcome::notGlobal,
                      combination->text() + " needs Ctrl, Alt or Super: it would take the key from every application");
    return *combination;
}

ShortcutStore::ShortcutStore(UserDefaults& defaults) : defaults_(defaults) {}

// An unknown name yields nothing. A non-string value, or text that does not parse or is not
// global, falls back to the default, while an explicit empty string yields no shortcut.
std::optional<KeyCombination> ShortcutStore::shortcut(std::string_view name) const
{
    if (!known(name))
        return std::nullopt;
    const auto stored = defaults_.object(key(name));
    if (!stored)
        return defaultCombination(name);
    if (stored->is_string()) {
        const auto& text = stored->get_ref<const std::string&>();
        if (text.empty())
            return std::nullopt;
        if (const auto combination = KeyCombination::parse(text); combination && combination->global())
            return combination;
    }
    return defaultCombination(name);
}

// This compares the shortcuts currently in effect, defaults included, so Super+Shift+L is taken by
// contextAction even when nothing is stored for it.
std::optional<std::string_view> ShortcutStore::holder(std::string_view name, const KeyCombination& combination) const
{
    for (const auto other : names()) {
        if (other != name && shortcut(other) == combination)
            return other;
    }
    return std::nullopt;
}

void ShortcutStore::refuseTaken(std::string_view name, const std::optional<KeyCombination>& combination) const
{
    // Clearing a shortcut can never conflict.
    if (!combination)
        return;
    if (const auto other = holder(name, *combination))
        throw Refused(ShortcutChange::Outcome::taken,
                      combination->text() + " is already the " + std::string(*other) + " shortcut",
                      std::string(*other));
}

// The conflict check runs before anything is written, and the old shortcut is read first so
// changed() can compare. Clearing stores an empty string rather than removing the key, so the
// shortcut stays empty instead of returning to its default.
void ShortcutStore::store(std::string_view name, const std::optional<KeyCombination>& combination)
{
    if (!known(name))
        throw std::invalid_argument("no shortcut is called \"" + std::string(name) + "\"");
    refuseTaken(name, combination);
    const auto before = shortcut(name);
    defaults_.set(key(name), combination ? combination->text() : std::string());
    changed(name, before);
}

void ShortcutStore::reset(std::string_view name)
{
    if (!known(name))
        throw std::invalid_argument("no shortcut is called \"" + std::string(name) + "\"");
    // Reset is refused when the other shortcut currently holds this one's default.
    refuseTaken(name, defaultCombination(name));
    const auto before = shortcut(name);
    defaults_.remove(key(name));
    changed(name, before);
}

void ShortcutStore::changed(std::string_view name, const std::optional<KeyCombination>& before)
{
    // Writing the default's text explicitly where no key was stored changes nothing in effect, so
    // no observer is told.
    if (shortcut(name) == before)
        return;
    // An observer may end its own or another subscription while it runs.
    std::vector<int> ids;
    // The ids are copied first and each one is looked up again. The observer is copied before the
    // call, so erasing its own entry does not destroy the function while it runs.
    for (const auto& [id, observer] : observers_)
        ids.push_back(id);
    for (const int id : ids) {
        const auto found = observers_.find(id);
        if (found != observers_.end()) {
            const auto observer = found->second;
            observer(name);
        }
    }
}

Subscription ShortcutStore::observe(std::function<void(std::string_view name)> observer)
{
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    // The weak pointer lets the subscription be ended after the store is gone: if observersAlive_
    // has been released, lock() fails and nothing is erased.
    return Subscription([this, alive = std::weak_ptr<int>(observersAlive_), id] {
        if (alive.lock())
            observers_.erase(id);
    });
}

// An unknown name or a cleared shortcut both give an empty string.
std::string ShortcutStore::combination(std::string_view name) const
{
    const auto current = shortcut(name);
    return current ? current->text() : std::string();
}

// Unknown names report notStored without throwing, and empty text clears the shortcut. A Refused
// keeps its outcome and holder; any other exception, such as a failed write to the defaults, is
// logged and reported as notStored.
ShortcutChange ShortcutStore::setCombination(std::string_view name, std::string_view combination)
{
    if (!known(name))
        return {ShortcutChange::Outcome::notStored, {}};
    try {
        store(name, combination.empty() ? std::nullopt : std::optional(accept(combination)));
        return {};
    } catch (const Refused& refused) {
        return {refused.outcome, refused.holder};
    } catch (const std::exception& e) {
        ostrelLog("hotkeys: cannot store the " + std::string(name) + " shortcut: " + e.what());
        return {ShortcutChange::Outcome::notStored, {}};
    }
}

} // namespace ostrel
