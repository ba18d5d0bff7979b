/*
 * Localises speaker labels and gives them equality and hashing that agree on canonically
 * equivalent names, so labels can key unordered containers.
 */
#include "OstrelCore/Transcript/SpeakerLabel.hpp"

#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include <functional>

namespace ostrel {

std::string SpeakerLabel::displayName(std::string_view localeID) const
{
    switch (kind_) {
    case Kind::me:
        return OstrelLocalization::string("transcript.speaker.me", localeID);
    case Kind::speaker:
        // The speaker factory always supplies a name; value_or only keeps the call defined.
        return OstrelLocalization::string("transcript.speaker.labeled", localeID, name_.value_or(""));
    case Kind::microphone:
        if (name_)
            return OstrelLocalization::string("transcript.speaker.microphoneLabeled", localeID, *name_);
        return OstrelLocalization::string("transcript.speaker.microphone", localeID);
    }
    // Reached only when kind_ holds a value outside the enum.
    return {};
}

bool SpeakerLabel::operator==(const SpeakerLabel& other) const
{
    if (kind_ != other.kind_ || name_.has_value() != other.name_.has_value())
        return false;
    return !name_ || UnicodeText::canonicallyEqual(*name_, *other.name_);
}

std::size_t SpeakerLabelHash::operator()(const SpeakerLabel& label) const
{
    // The kind and whether a name is present seed the hash. The name is hashed in NFC so that
    // names which compare equal also hash equally.
    std::size_t h = static_cast<std::size_t>(label.kind()) * 3 + (label.name() ? 1 : 0);
    if (label.name())
        h ^= std::hash<std::string>{}(UnicodeText::nfc(*label.name())) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

} // namespace ostrel
