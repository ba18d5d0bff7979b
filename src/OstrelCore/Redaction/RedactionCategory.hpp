// The kinds of personal data that redaction finds. The raw value is the text
// form everywhere outside memory: JSON, per-category counts in meta.json.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ostrel {

enum class RedactionCategory { name, organization, place, address, phone, email, card, idNumber };

namespace RedactionCategories {

// Declaration order.
inline constexpr std::array<RedactionCategory, 8> all{
    RedactionCategory::name, RedactionCategory::organization, RedactionCategory::place,
    RedactionCategory::address, RedactionCategory::phone, RedactionCategory::email,
    RedactionCategory::card, RedactionCategory::idNumber,
};

std::string_view rawValue(RedactionCategory category);
// Exact, case-sensitive match; nothing for any other text.
std::optional<RedactionCategory> fromRawValue(std::string_view raw);

} // namespace RedactionCategories
} // namespace ostrel
