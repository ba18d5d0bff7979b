/*
 * Turns text into vocabulary ids, each token carrying the scalar range it covers. splitWords
 * cleans decoded scalars and cuts the text into words, and normalized optionally folds each word
 * to lower case without marks, keeping every scalar's offset. tokenize then splits each word into
 * greedy longest vocabulary pieces and falls back to one unknown token per word. fromFile reads
 * and checks the file, parseVocabulary numbers its lines, and the constructor stores the entries
 * under their NFC form, which lookup also applies to each piece.
 */
#include "OstrelCore/Redaction/WordPieceTokenizer.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ostrel {
namespace {

using UnicodeText::GeneralCategory;

// offset counts every decoded scalar, dropped ones included, so ranges stay aligned with the
// text's own scalars.
struct Scalar {
    char32_t value;
    int64_t offset;
};
using Word = std::vector<Scalar>;

bool isPunctuationCategory(GeneralCategory c)
{
    switch (c) {
    case GeneralCategory::Pc:
    case GeneralCategory::Pd:
    case GeneralCategory::Ps:
    case GeneralCategory::Pe:
    case GeneralCategory::Pi:
    case GeneralCategory::Pf:
    case GeneralCategory::Po: return true;
    default: return false;
    }
}

bool isSplitCharacter(char32_t c)
{
    // ASCII symbols split as well as punctuation: '$' (0x24) is a currency symbol, not a
    // punctuation category, yet this range makes it a word of its own.
    if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E))
        return true;
    // Each ideograph in these blocks becomes a word of its own.
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF)
        || (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F))
        return true;
    return isPunctuationCategory(UnicodeText::generalCategory(c));
}

// Clean: nothing for dropped scalars, a space for white space, else the scalar.
std::optional<char32_t> cleaned(char32_t c)
{
    if (c == 0 || c == UTF8::replacementCharacter)
        return std::nullopt;
    if (c == U'\t' || c == U'\n' || c == U'\r')
        return U' ';
    const auto category = UnicodeText::generalCategory(c);
    if (category == GeneralCategory::Cc || category == GeneralCategory::Cf)
        return std::nullopt;
    if (category == GeneralCategory::Zs)
        return U' ';
    return c;
}

std::vector<Word> splitWords(std::string_view text)
{
    std::vector<Word> words;
    Word current;
    auto flush = [&] {
        if (!current.empty())
            words.push_back(std::move(current));
        current.clear();
    };
    int64_t offset = 0;
    // i is advanced by UTF8::next, while offset advances once per scalar, including scalars
    // cleaned away.
    for (std::size_t i = 0; i < text.size(); ++offset) {
        const auto c = cleaned(UTF8::next(text, i));
        if (!c)
            continue;
        if (*c == U' ') {
            flush();
        } else if (isSplitCharacter(*c)) {
            flush();
            // The split character forms a one-scalar word after the current one is flushed: "a,b"
            // gives "a", "," and "b" at offsets 0, 1 and 2.
            words.push_back({{*c, offset}});
        } else {
            current.push_back({*c, offset});
        }
    }
    flush();
    return words;
}

// Lower-case, decompose and drop non-spacing marks, scalar by scalar; every
// resulting scalar keeps the offset of the scalar it came from.
Word normalized(const Word& word)
{
    Word out;
    out.reserve(word.size());
    for (const auto& s : word) {
        if (s.value < 0x80) {
            // ASCII path: only A–Z shift by 32, so 'Q' (0x51) becomes 'q' (0x71) without the
            // Unicode tables.
            const char32_t c = (s.value >= U'A' && s.value <= U'Z') ? s.value + 32 : s.value;
            out.push_back({c, s.offset});
            continue;
        }
        std::u32string lower;
        UnicodeText::appendLowercase(lower, s.value);
        // One scalar may yield several, all with its offset; 'É' lowers to 'é', decomposes to 'e'
        // plus U+0301, and the mark is dropped, leaving 'e'.
        for (const char32_t c : UTF8::decode(UnicodeText::nfd(UTF8::encode(lower))))
            if (UnicodeText::generalCategory(c) != GeneralCategory::Mn)
                out.push_back({c, s.offset});
    }
    return out;
}

std::string pieceText(const Word& word, std::size_t from, std::size_t to, bool continuation)
{
    std::string text = continuation ? "##" : "";
    for (std::size_t k = from; k < to; ++k)
        UTF8::append(text, word[k].value);
    return text;
}

} // namespace

WordPieceTokenizer::WordPieceTokenizer(const std::unordered_map<std::string, int64_t>& vocab, bool doLowerCase)
    : vocabCount_(vocab.size())
    , doLowerCase_(doLowerCase)
{
    const auto find = [&](const char* token) -> std::optional<int64_t> {
        const auto it = vocab.find(token);
        return it == vocab.end() ? std::nullopt : std::optional<int64_t>(it->second);
    };
    const auto unk = find("[UNK]"), cls = find("[CLS]"), sep = find("[SEP]"), pad = find("[PAD]");
    if (!unk || !cls || !sep || !pad)
        throw OstrelError::transcriptionModelLoad("NER vocab lacks special tokens");
    unkID_ = *unk;
    clsID_ = *cls;
    sepID_ = *sep;
    padID_ = *pad;
    vocab_.reserve(vocab.size());
    for (const auto& [token, id] : vocab)
        vocab_[UnicodeText::nfc(token)] = id;
}

std::unordered_map<std::string, int64_t> WordPieceTokenizer::parseVocabulary(std::string_view contents)
{
    std::unordered_map<std::string, int64_t> vocab;
    int64_t nextID = 0;
    bool first = true;
    // The <= makes empty contents one empty first line, so they give the empty token id 0.
    for (std::size_t begin = 0; begin <= contents.size();) {
        std::size_t end = contents.find('\n', begin);
        const bool last = end == std::string_view::npos;
        if (last)
            end = contents.size();
        std::string_view line = contents.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Empty lines after the first take no id; "a\n\nb\n" gives a=0 and b=1. A repeated token
        // is overwritten and still consumes an id.
        if (!line.empty() || first)
            vocab[std::string(line)] = nextID++;
        first = false;
        if (last)
            break;
        begin = end + 1;
    }
    return vocab;
}

WordPieceTokenizer WordPieceTokenizer::fromFile(const std::filesystem::path& vocabFile, bool doLowerCase)
{
    std::ifstream in(vocabFile, std::ios::binary);
    if (!in)
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot read " + vocabFile.string());
    std::error_code ec;
    const auto size = std::filesystem::file_size(vocabFile, ec);
    // A size that cannot be read is no error here: the read loop enforces the same limit.
    if (!ec && size > maxVocabularyFileBytes)
        throw std::runtime_error("vocabulary file too large: " + vocabFile.string());
    std::string contents;
    char buffer[65536];
    // The gcount() test appends the final partial block that made read() fail.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        contents.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (contents.size() > maxVocabularyFileBytes)
            throw std::runtime_error("vocabulary file too large: " + vocabFile.string());
    }
    if (in.bad())
        throw std::system_error(EIO, std::generic_category(), "cannot read " + vocabFile.string());
    if (!UTF8::isValid(contents))
        throw std::runtime_error("vocabulary file is not UTF-8: " + vocabFile.string());
    return WordPieceTokenizer(parseVocabulary(contents), doLowerCase);
}

int64_t WordPieceTokenizer::lookup(std::string_view piece) const
{
    const auto it = vocab_.find(UnicodeText::nfc(piece));
    return it == vocab_.end() ? -1 : it->second;
}

std::vector<WordPieceTokenizer::Token> WordPieceTokenizer::tokenize(std::string_view rawText) const
{
    std::string sanitized;
    std::string_view text = rawText;
    // Invalid input is replaced by its sanitized form, whose scalars the offsets then count.
    if (!UTF8::isValid(rawText)) {
        sanitized = UTF8::sanitized(rawText);
        text = sanitized;
    }
    std::vector<Token> tokens;
    for (const Word& word : splitWords(text)) {
        // The word's range comes from the raw scalars, so an unknown token spans the whole word.
        const int64_t wordStart = word.front().offset;
        const int64_t wordEnd = word.back().offset + 1;
        const Word pieces = doLowerCase_ ? normalized(word) : word;
        // A word made only of non-spacing marks normalizes to nothing and yields no token.
        if (pieces.empty())
            continue;
        // Length is measured after normalization, which can lengthen a word.
        if (pieces.size() > maxCharsPerWord) {
            tokens.push_back({unkID_, wordStart, wordEnd});
            continue;
        }
        std::vector<Token> wordTokens;
        bool unknown = false;
        for (std::size_t p = 0; p < pieces.size() && !unknown;) {
            std::size_t end = pieces.size();
            int64_t id = -1;
            // Shrinks the candidate from the right until a piece is found: with "play" and
            // "##ing", "playing" matches "play" at end 4, then "##ing" from p 4.
            for (; end > p; --end) {
                id = lookup(pieceText(pieces, p, end, p > 0));
                if (id >= 0)
                    break;
            }
            if (id < 0) {
                unknown = true;
                break;
            }
            wordTokens.push_back({id, pieces[p].offset, pieces[end - 1].offset + 1});
            p = end;
        }
        // One unmatched remainder discards the word's pieces found so far in favour of a single
        // unknown token.
        if (unknown)
            tokens.push_back({unkID_, wordStart, wordEnd});
        else
            tokens.insert(tokens.end(), wordTokens.begin(), wordTokens.end());
    }
    return tokens;
}

} // namespace ostrel
