/*
 * Replaces resolved spans in a UTF-8 text by bracketed category words, Russian or English by the
 * language code. apply first builds a table from scalar index to byte offset, then sorts the spans
 * by start and copies the text between them, so the spans can come in any order.
 */
#include "OstrelCore/Redaction/PlaceholderRenderer.hpp"

#include "OstrelCore/Text/UTF8.hpp"

#include <algorithm>

namespace ostrel::PlaceholderRenderer {
bool isRussian(std::string_view language)
{
    // Only the first two bytes are tested, ASCII case-insensitively, so "ru", "RU-ru" and "rus"
    // all count and a one-letter code never does.
    return language.size() >= 2 && (language[0] == 'r' || language[0] == 'R') && (language[1] == 'u' || language[1] == 'U');
}

std::string_view placeholder(RedactionCategory category, std::string_view language)
{
    const bool ru = isRussian(language);
    switch (category) {
    case RedactionCategory::name: return ru ? "[имя]" : "[name]";
    case RedactionCategory::organization: return ru ? "[организация]" : "[organization]";
    case RedactionCategory::place: return ru ? "[место]" : "[place]";
    case RedactionCategory::address: return ru ? "[адрес]" : "[address]";
    case RedactionCategory::phone: return ru ? "[телефон]" : "[phone]";
    // The e-mail placeholder is the same in both languages.
    case RedactionCategory::email: return "[email]";
    case RedactionCategory::card: return ru ? "[карта]" : "[card]";
    case RedactionCategory::idNumber: return ru ? "[документ]" : "[ID]";
    }
    // Reached only for a value outside the enumerators.
    return "[ID]";
}

std::string apply(std::vector<RedactedSpan> spans, std::string_view text, std::string_view language)
{
    if (spans.empty())
        return std::string(text);
    // Byte offset of every scalar, plus the end.
    std::vector<std::size_t> bytes;
    // UTF8::next moves i past one scalar, so bytes[k] is where scalar k starts; for "аb" the table
    // is {0, 2, 3} and n is 2.
    for (std::size_t i = 0; i < text.size();) {
        bytes.push_back(i);
        UTF8::next(text, i);
    }
    bytes.push_back(text.size());
    const auto n = static_cast<int64_t>(bytes.size() - 1);
    const auto at = [&](int64_t scalar) { return bytes[static_cast<std::size_t>(scalar)]; };

    // A stable sort keeps spans with equal starts in input order, so the first non-empty one wins
    // and later ones fail the start < cursor test.
    std::stable_sort(spans.begin(), spans.end(), [](const RedactedSpan& a, const RedactedSpan& b) { return a.start < b.start; });
    std::string out;
    int64_t cursor = 0;
    for (const auto& span : spans) {
        // Clamping keeps the table lookups in range: a start of -3 becomes 0 and a start past the
        // end becomes n.
        const int64_t start = std::clamp<int64_t>(span.start, 0, n);
        if (start < cursor)
            continue;
        out.append(text.substr(at(cursor), at(start) - at(cursor)));
        out.append(placeholder(span.category, language));
        // The cursor never moves back, so an inverted span acts like an empty one and only inserts
        // its placeholder; a span 2..9 over a 4-scalar text sets the cursor to 4.
        cursor = std::max(start, std::min(span.end, n));
    }
    out.append(text.substr(at(cursor)));
    return out;
}

} // namespace ostrel::PlaceholderRenderer
