// Replaces resolved personal-data spans in a text by bracketed placeholder
// words, Russian for "ru…" language codes and English otherwise.
#pragma once

#include "OstrelCore/Redaction/RedactedSpan.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::PlaceholderRenderer {

// The language test of every redaction step: the lower-cased code starts with
// "ru" ("RU", "ru-RU").
bool isRussian(std::string_view language);

// Russian placeholders for Russian, English ones otherwise.
std::string_view placeholder(RedactionCategory category, std::string_view language);

// Works on scalars: spans are clamped to the text, a span starting inside an
// already replaced one is skipped, an empty span inserts its placeholder.
std::string apply(std::vector<RedactedSpan> spans, std::string_view text, std::string_view language);

} // namespace ostrel::PlaceholderRenderer
