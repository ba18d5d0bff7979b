// The typed key-value store both programs share ("user defaults"): settings,
// consent, onboarding flags, detection tuning and statistics all live in it.
// The file-backed store is in OstrelPlatform; tests use InMemoryUserDefaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel {

// A stored value: boolean, integer, float, string, array, object (dictionary)
// or binary data (nlohmann's binary kind), so data never reads as a string.
using DefaultsValue = nlohmann::json;

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, whatever its kind; nothing when the key is absent.
    virtual std::optional<DefaultsValue> object(std::string_view key) const = 0;
    // Replaces one key. Safe from any thread; the file store also from any process.
    // Throws when the change cannot be stored (disk full, unwritable folder, a
    // value the store cannot hold); what was stored before stays.
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;
    // Every stored key, sorted.
    virtual std::vector<std::string> keys() const = 0;

    // Typed readers. Absent or unreadable values give false, 0 or nothing.
    // boolean: a Boolean; a number that is not 0; the text "true"/"yes" (any
    //   case) or text holding a non-zero number.
    bool boolean(std::string_view key) const;
    // integer: a number (fraction dropped), a Boolean as 1/0, numeric text.
    int64_t integer(std::string_view key) const;
    // number: a number, a Boolean as 1/0, text holding a number; else 0.
    double number(std::string_view key) const;
    // string: a text as it is, a number as its decimal text.
    std::optional<std::string> string(std::string_view key) const;
    // data: binary data only (a text under the key gives nothing).
    std::optional<std::string> data(std::string_view key) const;
    std::optional<DefaultsValue> array(std::string_view key) const;
    std::optional<DefaultsValue> dictionary(std::string_view key) const;

    void setData(std::string_view key, std::string_view bytes);
    static DefaultsValue dataValue(std::string_view bytes);

    // The coercions above, on a value rather than a key.
    static bool booleanOf(const DefaultsValue& value);
    static int64_t integerOf(const DefaultsValue& value);
    static double numberOf(const DefaultsValue& value);
};

} // namespace ostrel
