/*
 * Maps each redaction category to its stable text name, and a name back to its category by
 * scanning every category through that same mapping, so the two directions cannot disagree.
 */
#include "OstrelCore/Redaction/RedactionCategory.hpp"

namespace ostrel::RedactionCategories {

std::string_view rawValue(RedactionCategory category)
{
    switch (category) {
    case RedactionCategory::name: return "name";
    case RedactionCategory::organization: return "organization";
    case RedactionCategory::place: return "place";
    case RedactionCategory::address: return "address";
    case RedactionCategory::phone: return "phone";
    case RedactionCategory::email: return "email";
    case RedactionCategory::card: return "card";
    case RedactionCategory::idNumber: return "idNumber";
    }
    // Reached only for a value outside the enumerators.
    return "name";
}

std::optional<RedactionCategory> fromRawValue(std::string_view raw)
{
    // A linear scan over the eight categories.
    for (RedactionCategory category : all)
        if (rawValue(category) == raw)
            return category;
    return std::nullopt;
}

} // namespace ostrel::RedactionCategories
