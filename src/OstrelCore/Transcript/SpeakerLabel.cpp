#include "OstrelCore/Transcript/SpeakerLabel.hpp"

#include "OstrelCore/Text/UnicodeText.hpp"

#include <functional>

namespace ostrel {

bool SpeakerLabel::operator==(const SpeakerLabel& other) const
{
    if (kind_ != other.kind_ || name_.has_value() != other.name_.has_value())
        return false;
    return !name_ || UnicodeText::canonicallyEqual(*name_, *other.name_);
}

std::size_t SpeakerLabelHash::operator()(const SpeakerLabel& label) const
{
    std::size_t h = static_cast<std::size_t>(label.kind()) * 3 + (label.name() ? 1 : 0);
    if (label.name())
        h ^= std::hash<std::string>{}(UnicodeText::nfc(*label.name())) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

} // namespace ostrel
