// A downloaded model's vocab.txt: read into a vocabulary (or refused); one
// that holds the special tokens tokenises text, never failing.
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Redaction/WordPieceTokenizer.hpp"
#include "OstrelCore/Text/UTF8.hpp"
#include "fuzz/FuzzInput.hpp"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::WordPieceTokenizer;
    const auto contents = ostrel::fuzz::text(data, size);
    std::unordered_map<std::string, int64_t> vocabulary;
    try {
        vocabulary = WordPieceTokenizer::parseVocabulary(contents);
    } catch (const std::runtime_error&) {
        return 0; // not UTF-8, or too large
    }
    for (const char* special : {"[UNK]", "[CLS]", "[SEP]", "[PAD]"})
        vocabulary.emplace(special, int64_t(vocabulary.size()));
    for (bool lower : {false, true}) {
        const WordPieceTokenizer tokenizer(vocabulary, lower);
        (void)tokenizer.tokenize("Иван Петров met Anna in Berlin, 12.03.2025!");
        (void)tokenizer.tokenize(ostrel::UTF8::sanitized(contents.substr(0, 4096)));
    }
    return 0;
}
