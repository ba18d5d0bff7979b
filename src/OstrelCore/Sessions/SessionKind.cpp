/*
 * Maps SessionKind to and from its meta.json text, and to a localised title looked up by key.
 */
#include "OstrelCore/Sessions/SessionKind.hpp"

#include "OstrelCore/Localization/OstrelLocalization.hpp"

namespace ostrel::SessionKinds {

std::string_view rawValue(SessionKind kind)
{
    // Any value other than recorded gives "dropped", so both enumerators round-trip through
    // fromRawValue.
    return kind == SessionKind::recorded ? "recorded" : "dropped";
}

std::optional<SessionKind> fromRawValue(std::string_view raw)
{
    if (raw == "recorded")
        return SessionKind::recorded;
    if (raw == "dropped")
        return SessionKind::dropped;
    return std::nullopt;
}

std::string_view titleKey(SessionKind kind)
{
    return kind == SessionKind::recorded ? "session.kind.recorded" : "session.kind.imported";
}

std::string displayTitle(SessionKind kind, std::string_view localeID)
{
    return OstrelLocalization::string(titleKey(kind), localeID);
}

} // namespace ostrel::SessionKinds
