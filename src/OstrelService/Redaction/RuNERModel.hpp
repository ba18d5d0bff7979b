// The Russian named-entity model of the entity pack: word-piece tokens in
// windows of at most 254 (plus [CLS] and [SEP]), one Collection-3 label per
// token, decoded into name, organization and place spans. Created per
// redaction call; one text at a time (the runtime model is not thread-safe).
#pragma once

#include "OstrelCore/Redaction/RedactedSpan.hpp"
#include "OstrelCore/Redaction/WordPieceTokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel {

namespace ml {
class MLModel;
class MultiArray;
} // namespace ml

class RuNERModel {
public:
    static constexpr int64_t seqLen = 256;
    static constexpr int64_t windowOverlap = 32;
    static constexpr int64_t windowTokens = seqLen - 2;

    static constexpr const char* packageName = "NERCollection3.mlpackage";

    // Loads the package through "<modelDir>/compiled", the vocabulary
    // (lower-casing on) and "config.json"; throws on any failure, including
    // OstrelError::transcriptionModelLoad when the vocabulary size differs from
    // "vocab_size".
    explicit RuNERModel(const std::filesystem::path& modelDir);
    ~RuNERModel();

    // Entity spans (source ner) in scalar offsets of the text. Throws when the
    // model fails, or answers logits of an unusable shape.
    std::vector<RedactedSpan> spans(std::string_view text);

    // One window's labels, one per token given.
    using WindowInference = std::function<std::vector<int64_t>(std::span<const WordPieceTokenizer::Token>)>;
    // Labels every token once, by the first window that holds it: windows of
    // windowTokens advancing by windowTokens − windowOverlap.
    static std::vector<int64_t> labelTokens(std::span<const WordPieceTokenizer::Token> tokens,
                                            const WindowInference& infer);

    // The label id of each token, as spans() decodes them.
    std::vector<int64_t> labels(std::span<const WordPieceTokenizer::Token> tokens);

    const WordPieceTokenizer& tokenizer() const { return tokenizer_; }
    // What the loaded model computes in ("float32", "bfloat16", "int8").
    std::string_view precisionName() const;

private:
    std::vector<int64_t> infer(std::span<const WordPieceTokenizer::Token> window);
    // [CLS], the window's ids, [SEP] and padding, with the mask over the first three.
    void fillWindow(ml::MultiArray& ids, ml::MultiArray& mask, std::span<const int64_t> window) const;

    // Before the model: its compilation tries a window made of the vocabulary's ids.
    WordPieceTokenizer tokenizer_;
    std::unique_ptr<ml::MLModel> model_;
    std::unique_ptr<ml::MultiArray> inputIDs_;
    std::unique_ptr<ml::MultiArray> attentionMask_;
};

} // namespace ostrel
