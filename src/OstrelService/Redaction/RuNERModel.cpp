/*
 * Loads a token-classification model with its word-piece vocabulary and labels text in overlapping
 * windows. spans tokenizes the text and passes the tokens to labelTokens, which slides windows
 * over them and calls infer for each one. infer fills the reused inputIDs_ and attentionMask_
 * arrays through fillWindow, runs the model and takes the highest-scoring label per token.
 * BIODecoder then turns these labels and the tokens' offsets into spans. The arrays are reused by
 * every call, so calls must not overlap.
 */
#include "OstrelService/Redaction/RuNERModel.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Redaction/BIODecoder.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelPlatform/ML/CompiledModelCache.hpp"
#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "OstrelPlatform/ML/MLModel.hpp"
#include "OstrelPlatform/ML/MultiArray.hpp"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

int64_t readVocabSize(const fs::path& configFile)
{
    // The read is capped at 16 << 20 = 16,777,216 bytes; an empty optional means the read failed.
    const auto bytes = FileIO::readBounded(configFile, 16 << 20); // a few kilobytes in practice
    if (!bytes)
        throw std::runtime_error("cannot read " + configFile.string());
    // With exceptions off, invalid JSON parses to a discarded value that is not an object, so it
    // fails the check below.
    const auto config = nlohmann::json::parse(*bytes, nullptr, false);
    if (!config.is_object() || !config.contains("vocab_size") || !config["vocab_size"].is_number_integer())
        throw std::runtime_error("config.json has no integer \"vocab_size\"");
    return config["vocab_size"].get<int64_t>();
}

// Formats {1, 256, 9} as "[1, 256, 9]" for the error message.
std::string shapeText(const std::vector<int64_t>& shape)
{
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

} // namespace

RuNERModel::RuNERModel(const fs::path& modelDir)
    : tokenizer_(WordPieceTokenizer::fromFile(modelDir / "vocab.txt", true))
    , inputIDs_(std::make_unique<ml::MultiArray>(std::vector<int64_t>{1, seqLen}, ml::ElementType::int32))
    , attentionMask_(std::make_unique<ml::MultiArray>(std::vector<int64_t>{1, seqLen}, ml::ElementType::int32))
{
    // A compilation's trial runs a window as a turn gives one: half of it
    // text, the rest padding, so the model takes the paths (masked attention,
    // the products' sizes) that real windows take.
    ml::MultiArray ids({1, seqLen}, ml::ElementType::int32), mask({1, seqLen}, ml::ElementType::int32);
    // windowTokens / 2 = 127 unknown-token ids: [CLS], 127 ids, [SEP], then 127 padding positions.
    fillWindow(ids, mask, std::vector<int64_t>(std::size_t(windowTokens / 2), tokenizer_.unkID()));
    // float32 unless the setting forces another: in bfloat16 (and int8) a
    // random-weight model's labels of two hours of talk agreed with float32's
    // on fewer than 99.5 % of the tokens.
    model_ = ml::CompiledModelCache::loadCompiled(modelDir / packageName, modelDir / "compiled",
        ml::Precision::forced().value_or(ml::ComputePrecision::float32),
        {{"input_ids", std::move(ids)}, {"attention_mask", std::move(mask)}});
    // The vocabulary size is checked only after the model has loaded, so a mismatch throws after
    // the compilation work is done.
    const int64_t vocabSize = readVocabSize(modelDir / "config.json");
    if (static_cast<int64_t>(tokenizer_.vocabCount()) != vocabSize)
        throw OstrelError::transcriptionModelLoad("NER vocab has " + std::to_string(tokenizer_.vocabCount())
                                                  + " entries, expected " + std::to_string(vocabSize)
                                                  + " - corrupt download");
}

RuNERModel::~RuNERModel() = default;

std::vector<int64_t> RuNERModel::labelTokens(std::span<const WordPieceTokenizer::Token> tokens,
                                             const WindowInference& infer)
{
    std::vector<int64_t> labels;
    labels.reserve(tokens.size());
    const auto count = static_cast<int64_t>(tokens.size());
    for (int64_t off = 0; off < count;) {
        // For 300 tokens, the first window is n = 254 at off 0; off then moves to 222, and the
        // second window has n = min(300, 476) − 222 = 78.
        const int64_t n = std::min(count, off + windowTokens) - off;
        const auto window = tokens.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(n));
        const auto windowLabels = infer(window);
        if (static_cast<int64_t>(windowLabels.size()) != n)
            throw std::logic_error("window inference answered the wrong number of labels");
        // The first tokens of a later window were labelled by the window before.
        for (int64_t i = off == 0 ? 0 : windowOverlap; i < n; ++i)
            labels.push_back(windowLabels[static_cast<std::size_t>(i)]);
        // Stops once a window reaches the end, so no later window lies wholly inside the overlap.
        if (off + windowTokens >= count)
            break;
        off += windowTokens - windowOverlap;
    }
    return labels;
}

void RuNERModel::fillWindow(ml::MultiArray& idArray, ml::MultiArray& maskArray, std::span<const int64_t> window) const
{
    // n must be at most windowTokens, because positions 0 to n + 1 are written into arrays of
    // seqLen.
    const auto n = static_cast<int64_t>(window.size());
    auto ids = idArray.values<int32_t>();
    auto mask = maskArray.values<int32_t>();
    std::fill(ids.begin(), ids.end(), static_cast<int32_t>(tokenizer_.padID()));
    std::fill(mask.begin(), mask.end(), 0);
    ids[0] = static_cast<int32_t>(tokenizer_.clsID());
    mask[0] = 1;
    for (int64_t i = 0; i < n; ++i) {
        ids[static_cast<std::size_t>(i + 1)] = static_cast<int32_t>(window[static_cast<std::size_t>(i)]);
        mask[static_cast<std::size_t>(i + 1)] = 1;
    }
    // For n = 3, positions 0 to 4 carry mask 1 and positions 5 to 255 are padding with mask 0.
    ids[static_cast<std::size_t>(n + 1)] = static_cast<int32_t>(tokenizer_.sepID());
    mask[static_cast<std::size_t>(n + 1)] = 1;
}

std::vector<int64_t> RuNERModel::infer(std::span<const WordPieceTokenizer::Token> window)
{
    const auto n = static_cast<int64_t>(window.size());
    std::vector<int64_t> tokenIDs;
    tokenIDs.reserve(window.size());
    for (const auto& token : window)
        tokenIDs.push_back(token.id);
    fillWindow(*inputIDs_, *attentionMask_, tokenIDs);

    const auto outputs = model_->predict({{"input_ids", inputIDs_.get()}, {"attention_mask", attentionMask_.get()}});
    const auto found = outputs.find("logits");
    if (found == outputs.end())
        throw OstrelError::transcriptionModelLoad("NER model returned no logits");
    const ml::MultiArray& logits = found->second;
    // The output comes from a downloaded model: check it covers what is read.
    const auto& shape = logits.shape();
    const auto& strides = logits.strides();
    // Positions 1 to n are read, so shape[1] must reach n + 1. Only batch 0 is read, since the
    // index ignores strides[0].
    if (shape.size() < 3 || shape[0] < 1 || shape[1] < n + 1 || shape[2] < 0)
        throw OstrelError::transcriptionModelLoad("NER model returned logits of shape " + shapeText(shape));
    const int64_t labelCount = shape[2];

    std::vector<int64_t> labels(static_cast<std::size_t>(n), 0);
    for (int64_t p = 1; p <= n; ++p) {
        // A strict comparison keeps the lower index on ties, and NaN never wins; with labelCount
        // 0, every token gets label 0.
        float best = -std::numeric_limits<float>::infinity();
        int64_t bestLabel = 0;
        for (int64_t j = 0; j < labelCount; ++j) {
            const float value = logits.floatAt(static_cast<std::size_t>(p * strides[1] + j * strides[2]));
            if (value > best) {
                best = value;
                bestLabel = j;
            }
        }
        // Position p follows [CLS], so it labels token p − 1.
        labels[static_cast<std::size_t>(p - 1)] = bestLabel;
    }
    return labels;
}

std::vector<int64_t> RuNERModel::labels(std::span<const WordPieceTokenizer::Token> tokens)
{
    return labelTokens(tokens, [this](std::span<const WordPieceTokenizer::Token> w) { return infer(w); });
}

std::string_view RuNERModel::precisionName() const
{
    return ml::Precision::name(model_->precision());
}

std::vector<RedactedSpan> RuNERModel::spans(std::string_view text)
{
    const auto tokens = tokenizer_.tokenize(text);
    // Text with no tokens returns no spans and does not run the model.
    if (tokens.empty())
        return {};
    const auto labels = this->labels(tokens);
    std::vector<std::pair<int64_t, int64_t>> ranges;
    ranges.reserve(tokens.size());
    for (const auto& token : tokens)
        ranges.emplace_back(token.start, token.end);
    // A label id is decoded as the Collection-3 name at that index.
    const std::vector<std::string_view> labelNames(BIODecoder::collection3Labels.begin(),
                                                   BIODecoder::collection3Labels.end());
    return BIODecoder::decode(ranges, labels, labelNames);
}

} // namespace ostrel
