// The name detector used when the Russian entity model is absent or fails, and
// for every other language: the platform's name tagger in Russian for "ru…"
// transcripts and in English otherwise, its ranges turned into ner spans.
#pragma once

#include "OstrelCore/Redaction/RedactedSpan.hpp"
#include "OstrelPlatform/NameTagger/NameTagger.hpp"

#include <string_view>
#include <vector>

namespace ostrel {

class EnNERTagger {
public:
    explicit EnNERTagger(std::string_view transcriptLanguage);

    std::vector<RedactedSpan> spans(std::string_view text) const;

    NameTagger::Language language() const { return tagger_.language(); }

private:
    NameTagger tagger_;
};

} // namespace ostrel
