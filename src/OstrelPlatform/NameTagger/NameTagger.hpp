// The natural-language name tagger on Linux: a small rule-based tagger of
// personal, organisation and place names in Russian or English text, over ICU
// word and sentence boundaries. Capitalised words that do not merely start a
// sentence, initials, honorifics, and short built-in lists of first names,
// organisation markers and places. Its recall is modest by design.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel {

class NameTagger {
public:
    enum class Language { russian, english };
    enum class Tag { personalName, organizationName, placeName };

    struct TaggedRange {
        // UTF-16 code units of the text, as text services report ranges.
        int64_t location = 0;
        int64_t length = 0;
        Tag tag = Tag::personalName;
        bool operator==(const TaggedRange&) const = default;
    };

    explicit NameTagger(Language language) : language_(language) {}

    // Names joined into one range per run; punctuation and white space omitted.
    // Safe to call from any thread.
    std::vector<TaggedRange> tag(std::string_view text) const;

    Language language() const { return language_; }

private:
    Language language_;
};

} // namespace ostrel
