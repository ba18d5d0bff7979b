// Word-piece tokenisation for the Russian entity model: text to vocabulary ids,
// each token carrying the scalar range of the text it covers. BERT's basic
// split (white space, punctuation, CJK ideographs; optional lower-casing and
// accent stripping) followed by greedy longest-match pieces with "##".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel {

class WordPieceTokenizer {
public:
    struct Token {
        int64_t id = 0;
        int64_t start = 0; // scalar offsets into the tokenized text, end exclusive
        int64_t end = 0;
        bool operator==(const Token&) const = default;
    };

    // The vocabulary comes with a downloaded model; anything larger is not one.
    static constexpr std::uintmax_t maxVocabularyFileBytes = 32 * 1024 * 1024;
    static constexpr std::size_t maxCharsPerWord = 100;

    // Throws OstrelError::transcriptionModelLoad("NER vocab lacks special tokens")
    // unless "[UNK]", "[CLS]", "[SEP]" and "[PAD]" are all present.
    WordPieceTokenizer(const std::unordered_map<std::string, int64_t>& vocab, bool doLowerCase);

    // One token a line, the id being the line's number among lines that get one:
    // an empty line gets none (except a first line, which is the empty token 0);
    // a repeated token keeps its later id. Throws std::system_error when the file
    // cannot be read, std::runtime_error when it is not UTF-8 or too large.
    static WordPieceTokenizer fromFile(const std::filesystem::path& vocabFile, bool doLowerCase);
    // The vocabulary map of a file's contents (the rules above).
    static std::unordered_map<std::string, int64_t> parseVocabulary(std::string_view contents);

    // No classification, separator or padding tokens. Never fails.
    std::vector<Token> tokenize(std::string_view text) const;

    int64_t unkID() const { return unkID_; }
    int64_t clsID() const { return clsID_; }
    int64_t sepID() const { return sepID_; }
    int64_t padID() const { return padID_; }
    bool doLowerCase() const { return doLowerCase_; }
    std::size_t vocabCount() const { return vocabCount_; }

private:
    int64_t lookup(std::string_view piece) const;

    int64_t unkID_ = 0;
    int64_t clsID_ = 0;
    int64_t sepID_ = 0;
    int64_t padID_ = 0;
    // Keyed by the canonical composition, so canonically equivalent pieces meet.
    std::unordered_map<std::string, int64_t> vocab_;
    std::size_t vocabCount_ = 0;
    bool doLowerCase_ = true;
};

} // namespace ostrel
