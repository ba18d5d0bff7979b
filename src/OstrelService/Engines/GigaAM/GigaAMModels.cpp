/*
 * Loads the transducer's three networks through the compiled-model cache and drives them for one
 * decoding thread. encode transposes a frame-major log-mel window into the encoder's band-major
 * input and hands back only the valid frames, frame-major. Decoding then alternates: decoderStep
 * feeds a token with the held state and parks the new state in lastDecoderOut_. jointLogits or
 * jointArgmax score the current encoder frame against the latest decoder output. acceptState
 * commits the parked state, and resetState zeroes it and drops any parked output. Every model
 * reply is checked for presence and size, and a missing or short output is thrown as a model-load
 * failure.
 */
#include "OstrelService/Engines/GigaAM/GigaAMModels.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelPlatform/ML/CompiledModelCache.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ostrel {

using ml::ElementType;
using ml::MultiArray;

namespace {

// Returns null when the model gave no output of that name, so each caller can raise its own error
// naming the network.
const MultiArray* output(const ml::MLModel::Outputs& outputs, std::string_view name)
{
    const auto it = outputs.find(name);
    return it == outputs.end() ? nullptr : &it->second;
}

// Model files are downloaded data: a short or misshapen output is a broken
// model, reported as a load failure instead of read past its end.
void requireCount(const MultiArray& array, std::size_t count, const char* what)
{
    if (array.count() < count)
        throw OstrelError::transcriptionModelLoad(std::string("gigaam ") + what + " returned too few values");
}

} // namespace

std::shared_ptr<GigaAMModels::Networks> GigaAMModels::loadNetworks(const std::filesystem::path& modelDir)
{
    // The default cache is the "compiled" folder inside modelDir, in the precision
    // ml::Precision::chosen() gives.
    return loadNetworks(modelDir, modelDir / cacheFolder, ml::Precision::chosen());
}

std::shared_ptr<GigaAMModels::Networks> GigaAMModels::loadNetworks(
    const std::filesystem::path& modelDir, const std::filesystem::path& cacheDir, ml::ComputePrecision precision)
{
    // A full window of silence; the start symbol on empty states; a zero joint input.
    MultiArray features({1, melBands, featureFrames}, ElementType::float32);
    // Every band of all 2999 frames gets the front end's silence value, and the length below
    // claims all of them, so the sample input is a full-length window.
    std::ranges::fill(features.values<float>(), MelFrontEnd::silenceValue);
    MultiArray length({1}, ElementType::int32);
    length.values<std::int32_t>()[0] = featureFrames;
    MultiArray token({1, 1}, ElementType::int32);
    token.values<std::int32_t>()[0] = blankId;

    // The networks sit behind one shared pointer so several GigaAMModels can predict on them. If
    // any load throws, the exception propagates and the partly filled Networks is released.
    auto networks = std::make_shared<Networks>();
    networks->encoder = ml::CompiledModelCache::loadCompiled(modelDir / encoderPackage, cacheDir, precision,
        {{"features", std::move(features)}, {"length", std::move(length)}});
    networks->decoderStep = ml::CompiledModelCache::loadCompiled(
        modelDir / decoderPackage, cacheDir, precision, {{"token", std::move(token)}});
    // The joint is loaded without sample inputs.
    networks->joint = ml::CompiledModelCache::loadCompiled(modelDir / jointPackage, cacheDir, precision);
    return networks;
}

std::string GigaAMModels::Networks::precisionText() const
{
    const auto name = [](const ml::MLModel& model) { return std::string(ml::Precision::name(model.precision())); };
    // Gives a single name when all three match, e.g. "bfloat16". Otherwise each network's
    // precision is listed in turn.
    if (encoder->precision() == decoderStep->precision() && encoder->precision() == joint->precision())
        return name(*encoder);
    return "encoder " + name(*encoder) + ", decoder step " + name(*decoderStep) + ", joint " + name(*joint);
}

GigaAMModels::GigaAMModels(const std::filesystem::path& modelDir)
    : GigaAMModels(loadNetworks(modelDir))
{
}

// Each instance allocates its own input arrays once and every prediction refills them. Two
// instances over one Networks therefore share no mutable inputs.
GigaAMModels::GigaAMModels(std::shared_ptr<Networks> networks)
    : networks_(std::move(networks))
{
    features_ = MultiArray({1, melBands, featureFrames}, ElementType::float32);
    length_ = MultiArray({1}, ElementType::int32);
    encFrame_ = MultiArray({1, encoderWidth}, ElementType::float32);
    token_ = MultiArray({1, 1}, ElementType::int32);
    hIn_ = MultiArray({1, 1, stateWidth}, ElementType::float32);
    cIn_ = MultiArray({1, 1, stateWidth}, ElementType::float32);
    decT_ = MultiArray({1, stateWidth}, ElementType::float32);
}

GigaAMModels::~GigaAMModels() = default;

GigaAMModels::Encoded GigaAMModels::encode(std::span<const float> logMel, int trueFrames)
{
    // The size must be exactly 2999 x 64 = 191936 values.
    if (logMel.size() != std::size_t(featureFrames) * melBands)
        throw std::invalid_argument("encode: the input is not 2999 x 64 values");
    auto features = features_.values<float>();
    // Transposes [frame][band] into the model's [1][band][frame] layout. For example, frame 2,
    // band 5 moves from logMel[2*64+5 = 133] to features[5*2999+2 = 14997].
    for (int i = 0; i < featureFrames; ++i)
        for (int j = 0; j < melBands; ++j)
            features[std::size_t(j) * featureFrames + i] = logMel[std::size_t(i) * melBands + j];
    length_.values<std::int32_t>()[0] = trueFrames;

    const auto out = networks_->encoder->predict({{"features", &features_}, {"length", &length_}});
    const MultiArray* encoded = output(out, "encoded");
    const MultiArray* encodedLen = output(out, "encoded_len");
    // An empty encoded_len is rejected here because doubleAt(0) below reads its first value.
    if (!encoded || !encodedLen || encodedLen->count() == 0)
        throw OstrelError::transcriptionModelLoad("gigaam encoder returned no output");

    const auto& shape = encoded->shape();
    // The output is expected as [batch, encoderWidth, frames].
    if (shape.size() < 3 || shape[0] < 1 || shape[1] != encoderWidth)
        throw OstrelError::transcriptionModelLoad("gigaam encoder returned an output of the wrong shape");
    const std::int64_t frames = shape[2];
    // The reported length is rounded and must lie in 0..frames. The negated test also rejects NaN,
    // which fails every comparison.
    const double rawLength = std::round(encodedLen->doubleAt(0));
    if (!(rawLength >= 0 && rawLength <= double(frames)))
        throw OstrelError::transcriptionModelLoad("gigaam encoder returned an invalid length");

    Encoded result;
    result.encLen = int(rawLength);
    result.values.assign(std::size_t(result.encLen) * encoderWidth, 0.0f);
    // Reads through the output's strides, so padded or non-contiguous layouts index correctly.
    // Only batch 0 is read, and frames past encLen are dropped.
    const auto& strides = encoded->strides();
    for (int j = 0; j < result.encLen; ++j)
        for (int k = 0; k < encoderWidth; ++k)
            result.values[std::size_t(j) * encoderWidth + k]
                = encoded->floatAt(std::size_t(k * strides[1] + j * strides[2]));
    return result;
}

void GigaAMModels::resetState()
{
    auto h = hIn_.values<float>();
    auto c = cIn_.values<float>();
    std::fill(h.begin(), h.end(), 0.0f);
    std::fill(c.begin(), c.end(), 0.0f);
    // Clearing the parked output makes acceptState throw until the next decoderStep.
    lastDecoderOut_.clear();
}

void GigaAMModels::setEncoderFrame(std::span<const float> frame)
{
    auto target = encFrame_.values<float>();
    // frame must hold at least encoderWidth values; copy_n reads that many.
    std::copy_n(frame.begin(), encoderWidth, target.begin());
}

void GigaAMModels::decoderStep(int token)
{
    token_.values<std::int32_t>()[0] = token;
    const ml::MLRuntime::OnCallingThread small;
    auto out = networks_->decoderStep->predict({{"token", &token_}, {"h_in", &hIn_}, {"c_in", &cIn_}});
    const MultiArray* decOut = output(out, "dec_out");
    const MultiArray* hOut = output(out, "h_out");
    const MultiArray* cOut = output(out, "c_out");
    if (!decOut || !hOut || !cOut)
        throw OstrelError::transcriptionModelLoad("gigaam decoder returned no output");
    requireCount(*decOut, stateWidth, "decoder");
    requireCount(*hOut, stateWidth, "decoder");
    requireCount(*cOut, stateWidth, "decoder");
    // dec_out goes straight into the joint's input, so the joint sees this step's decoder output
    // even if its state is never accepted.
    decOut->copyFloats(decT_.values<float>().data(), stateWidth);
    // h_out and c_out stay parked. If acceptState is skipped, hIn_ and cIn_ keep the previous
    // state and the next step overwrites the parked output.
    lastDecoderOut_ = std::move(out);
}

std::span<const float> GigaAMModels::jointLogits()
{
    // The lambda limits the guard's scope to the predict call alone.
    const auto out = [&] {
        const ml::MLRuntime::OnCallingThread small;
        return networks_->joint->predict({{"enc_t", &encFrame_}, {"dec_t", &decT_}});
    }();
    const MultiArray* logits = output(out, "logits");
    if (!logits)
        throw OstrelError::transcriptionModelLoad("gigaam joint returned no output");
    requireCount(*logits, logitCount, "joint");
    // float16 and bfloat16 values widen exactly, so comparing in float32 keeps their order.
    logits_.resize(logitCount);
    // The returned span points into logits_, which the next call overwrites.
    logits->copyFloats(logits_.data(), logitCount);
    return logits_;
}

int GigaAMModels::jointArgmax()
{
    const auto logits = jointLogits();
    // The lowest index wins ties.
    return int(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

void GigaAMModels::acceptState()
{
    const MultiArray* hOut = output(lastDecoderOut_, "h_out");
    const MultiArray* cOut = output(lastDecoderOut_, "c_out");
    if (!hOut || !cOut)
        throw std::logic_error("acceptState without a decoder step");
    // Copies the parked state into the next step's inputs; the parked output itself is left in
    // place.
    hOut->copyFloats(hIn_.values<float>().data(), stateWidth);
    cOut->copyFloats(cIn_.values<float>().data(), stateWidth);
}

} // namespace ostrel
