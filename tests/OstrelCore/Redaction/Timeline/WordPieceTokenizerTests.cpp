/*
 * Tests WordPieceTokenizer: building it from an in-memory vocabulary or a vocabulary file,
 * splitting text into word pieces whose ranges are Unicode-scalar offsets into the original text,
 * optional lower-casing with mark stripping, the 100-scalar cap on word length, the required
 * special tokens, and the parsing and failure cases of vocabulary files. sampleVocab gives ids in
 * list order, so [PAD], [UNK], [CLS] and [SEP] are 0 to 3, which the special-token test relies on.
 */
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Redaction/WordPieceTokenizer.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <system_error>

using namespace ostrel;
using Token = WordPieceTokenizer::Token;

namespace ostrel {
// Lets gtest print a Token as id and scalar range when a comparison fails.
inline void PrintTo(const Token& t, std::ostream* os) { *os << "{" << t.id << " " << t.start << "-" << t.end << "}"; }
} // namespace ostrel

namespace {

// Ids are list positions starting at 0, so "a" is 15 and "##a" is 13.
std::unordered_map<std::string, int64_t> sampleVocab()
{
    const char* tokens[] = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "hello", ",", "world", "!", "иод", "еж",
                            "un", "##aff", "##able", "##a", "##ff", "a", "中", "国", "анна", "##на", "ан"};
    std::unordered_map<std::string, int64_t> vocab;
    int64_t id = 0;
    for (const char* t : tokens)
        vocab[t] = id++;
    return vocab;
}

// Rebuilds the vocabulary on each call, and at() throws for a token not in the list, so test rows
// only name listed tokens.
int64_t idOf(const char* token) { return sampleVocab().at(token); }

TEST(WordPieceTokenizer, TokenizesWithScalarRanges)
{
    const WordPieceTokenizer lower(sampleVocab(), true);
    const int64_t unk = idOf("[UNK]");
    struct Case {
        const char* what;
        std::string text;
        std::vector<Token> tokens;
    };
    // The ranges always refer to the text as written: "Йод ЁЖ" maps to pieces with stripped marks
    // yet keeps 0 to 3 and 4 to 6, and the decomposed form is 4 scalars because the combining mark
    // counts. "unaffablex" has no piece for its tail, so the whole word becomes one [UNK] over 0
    // to 10. A vertical tab is dropped as a control character, joining "helloworld" into one
    // 11-scalar unknown word, while a tab splits words. The dash is split off as its own unknown
    // token.
    const Case cases[] = {
        {"empty", "", {}},
        {"only white space", " \t\r\n  ", {}},
        {"punctuation splits", "Hello, world!",
         {{idOf("hello"), 0, 5}, {idOf(","), 5, 6}, {idOf("world"), 7, 12}, {idOf("!"), 12, 13}}},
        {"marks stripped, range as written", "Йод ЁЖ", {{idOf("иод"), 0, 3}, {idOf("еж"), 4, 6}}},
        {"decomposed input", "и\u0306од", {{idOf("иод"), 0, 4}}},
        {"longest match first", "unaffable", {{idOf("un"), 0, 2}, {idOf("##aff"), 2, 5}, {idOf("##able"), 5, 9}}},
        {"unknown suffix gives one unknown word", "unaffablex", {{unk, 0, 10}}},
        {"unknown word", "zzz hello", {{unk, 0, 3}, {idOf("hello"), 4, 9}}},
        {"CJK ideographs one by one", "中国", {{idOf("中"), 0, 1}, {idOf("国"), 1, 2}}},
        {"format character dropped inside a word", "hel\u200Blo", {{idOf("hello"), 0, 6}}},
        {"control characters dropped, tab splits", "hello\x0bworld\thello",
         {{unk, 0, 11}, {idOf("hello"), 12, 17}}},
        {"emoji counts one scalar", "😀 hello", {{unk, 0, 1}, {idOf("hello"), 2, 7}}},
        {"word pieces of a Cyrillic name", "Анна", {{idOf("анна"), 0, 4}}},
        {"dash is a split character", "анна—ан", {{idOf("анна"), 0, 4}, {unk, 4, 5}, {idOf("ан"), 5, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lower.tokenize(c.text), c.tokens);
    }
}

TEST(WordPieceTokenizer, WordLengthCapIsOneHundredScalars)
{
    const WordPieceTokenizer tokenizer(sampleVocab(), true);
    // 100 'a's split into "a" followed by 99 "##a" pieces, while 101 go past the cap and become a
    // single [UNK] over the whole word.
    const auto hundred = tokenizer.tokenize(std::string(100, 'a'));
    ASSERT_EQ(hundred.size(), 100u);
    EXPECT_EQ(hundred.front(), (Token{idOf("a"), 0, 1}));
    EXPECT_EQ(hundred.back(), (Token{idOf("##a"), 99, 100}));
    EXPECT_EQ(tokenizer.tokenize(std::string(101, 'a')), (std::vector<Token>{{idOf("[UNK]"), 0, 101}}));
}

TEST(WordPieceTokenizer, WithoutLowerCasingTextPassesUnchanged)
{
    // Without lower-casing, "Hello" misses the vocabulary, and "йод" keeps its mark, so it misses
    // "иод" too.
    const WordPieceTokenizer cased(sampleVocab(), false);
    EXPECT_EQ(cased.tokenize("Hello hello"), (std::vector<Token>{{idOf("[UNK]"), 0, 5}, {idOf("hello"), 6, 11}}));
    EXPECT_EQ(cased.tokenize("йод"), (std::vector<Token>{{idOf("[UNK]"), 0, 3}}));
}

TEST(WordPieceTokenizer, RequiresTheSpecialTokens)
{
    auto vocab = sampleVocab();
    vocab.erase("[PAD]");
    // A vocabulary missing any special token makes the constructor throw the
    // transcriptionModelLoad error with this exact message.
    try {
        WordPieceTokenizer(vocab, true);
        FAIL() << "no error";
    } catch (const OstrelError& e) {
        EXPECT_EQ(e, OstrelError::transcriptionModelLoad("NER vocab lacks special tokens"));
    }
    const WordPieceTokenizer ok(sampleVocab(), true);
    EXPECT_EQ(ok.padID(), 0);
    EXPECT_EQ(ok.unkID(), 1);
    EXPECT_EQ(ok.clsID(), 2);
    EXPECT_EQ(ok.sepID(), 3);
    EXPECT_EQ(ok.vocabCount(), sampleVocab().size());
}

TEST(WordPieceTokenizer, VocabularyFileLines)
{
    struct Case {
        const char* what;
        std::string contents;
        std::map<std::string, int64_t> vocab;
    };
    // An id is the line's index, except that empty lines after the first get none and take no
    // index; a first empty line becomes token "" with id 0. A repeated token takes its later id
    // while the numbering runs on (a=2, c=3), and only one carriage return is stripped before the
    // line feed.
    const Case cases[] = {
        {"plain", "a\nb\nc\n", {{"a", 0}, {"b", 1}, {"c", 2}}},
        {"no final line feed", "a\nb", {{"a", 0}, {"b", 1}}},
        {"carriage returns", "a\r\nb\r\n", {{"a", 0}, {"b", 1}}},
        {"empty lines get no id", "a\n\nb\n\n", {{"a", 0}, {"b", 1}}},
        {"an empty first line is token 0", "\na\nb", {{"", 0}, {"a", 1}, {"b", 2}}},
        {"later duplicate wins", "a\nb\na\nc", {{"a", 2}, {"b", 1}, {"c", 3}}},
        {"only one carriage return removed", "a\r\r\nb", {{"a\r", 0}, {"b", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = WordPieceTokenizer::parseVocabulary(c.contents);
        // Copying into a std::map makes the comparison independent of the unordered map's order.
        const std::map<std::string, int64_t> sorted(parsed.begin(), parsed.end());
        EXPECT_EQ(sorted, c.vocab);
    }
}

TEST(WordPieceTokenizer, VocabularyFileFailures)
{
    test::TempDir dir;
    test::writeFile(dir / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\nhello\n");
    const auto tokenizer = WordPieceTokenizer::fromFile(dir / "vocab.txt", true);
    EXPECT_EQ(tokenizer.vocabCount(), 5u);
    EXPECT_EQ(tokenizer.tokenize("HELLO"), (std::vector<Token>{{4, 0, 5}}));

    // A missing file throws std::system_error, a byte that is not UTF-8 throws std::runtime_error,
    // and a file with no special tokens throws OstrelError.
    EXPECT_THROW(WordPieceTokenizer::fromFile(dir / "missing.txt", true), std::system_error);
    test::writeFile(dir / "latin1.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\ncaf\xe9\n");
    EXPECT_THROW(WordPieceTokenizer::fromFile(dir / "latin1.txt", true), std::runtime_error);
    test::writeFile(dir / "nospecial.txt", "a\nb\n");
    EXPECT_THROW(WordPieceTokenizer::fromFile(dir / "nospecial.txt", true), OstrelError);
    {
        std::ofstream big(dir / "big.txt", std::ios::binary);
        // Writing one byte at offset maxVocabularyFileBytes makes the file one byte over the
        // limit, which fromFile rejects with std::runtime_error.
        big.seekp(static_cast<std::streamoff>(WordPieceTokenizer::maxVocabularyFileBytes));
        big.put('\n');
    }
    EXPECT_THROW(WordPieceTokenizer::fromFile(dir / "big.txt", true), std::runtime_error);
}

} // namespace
