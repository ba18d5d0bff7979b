/*
 * Wraps the platform name tagger in Russian or English, chosen by the transcript language at
 * construction, and turns its tagged UTF-16 ranges into ner redaction spans in scalar offsets.
 */
#include "OstrelService/Redaction/EnNERTagger.hpp"

#include "OstrelCore/Redaction/PlaceholderRenderer.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

namespace ostrel {

EnNERTagger::EnNERTagger(std::string_view transcriptLanguage)
    : tagger_(PlaceholderRenderer::isRussian(transcriptLanguage) ? NameTagger::Language::russian : NameTagger::Language::english)
{
}

std::vector<RedactedSpan> EnNERTagger::spans(std::string_view text) const
{
    std::vector<RedactedSpan> out;
    for (const auto& tagged : tagger_.tag(text)) {
        // Each tag maps to one category; personal names keep the default.
        RedactionCategory category = RedactionCategory::name;
        switch (tagged.tag) {
        case NameTagger::Tag::personalName: category = RedactionCategory::name; break;
        case NameTagger::Tag::organizationName: category = RedactionCategory::organization; break;
        case NameTagger::Tag::placeName: category = RedactionCategory::place; break;
        }
        // A tagged range that cannot be converted to scalar offsets is dropped, not reported.
        if (const auto range = UnicodeText::scalarRangeFromUTF16(text, tagged.location, tagged.length))
            out.push_back({range->start, range->end, category, RedactionSource::ner, false});
    }
    return out;
}

} // namespace ostrel
