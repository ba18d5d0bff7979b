/*
 * Reads, compares and writes the interface language override kept in UserDefaults. currentOverride
 * accepts only a non-empty array of strings. wouldChange and setOverride treat any code other than
 * "en" or "ru" as a request to clear the key. apply does the write inside the callback it hands to
 * the Relauncher.
 */
#include "OstrelApp/LanguageSwitch.hpp"

#include "OstrelApp/Relauncher.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

#include <exception>

namespace ostrel::LanguageSwitch {

namespace {

bool isOverrideCode(std::string_view code)
{
    return code == "en" || code == "ru";
}

} // namespace

std::optional<std::string> currentOverride(const UserDefaults& defaults)
{
    const auto value = defaults.object(overrideKey);
    // A missing key, a value that is not an array, an empty array or one with any non-string entry
    // all count as no override.
    if (!value || !value->is_array() || value->empty())
        return std::nullopt;
    for (const auto& entry : *value) {
        if (!entry.is_string())
            return std::nullopt;
    }
    return value->front().get<std::string>();
}

bool wouldChange(const UserDefaults& defaults, std::string_view code)
{
    const auto current = currentOverride(defaults);
    // Example: with "ru" stored, "en" gives true. With nothing stored, "de" gives false, because
    // it would only remove a key that is already absent.
    if (isOverrideCode(code))
        return !current || *current != code;
    return current.has_value();
}

void setOverride(UserDefaults& defaults, std::string_view code)
{
    if (isOverrideCode(code))
        defaults.set(overrideKey, DefaultsValue::array({std::string(code)}));
    else
        defaults.remove(overrideKey);
}

void apply(UserDefaults& defaults, const std::string& code, Relauncher& relauncher)
{
    // The write runs inside the relauncher's callback, and its result tells the relauncher whether
    // to go on. code is captured by copy, but defaults is captured by reference and must outlive
    // the callback.
    relauncher.relaunch([&defaults, code] {
        try {
            setOverride(defaults, code);
            return true;
        } catch (const std::exception& e) {
            // Relaunching would only bring back the old language.
            ostrelLog(std::string("app: cannot store the interface language, not relaunching: ") + e.what());
            return false;
        }
    });
}

} // namespace ostrel::LanguageSwitch
