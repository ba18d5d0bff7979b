#include "OstrelService/Engines/GigaAM/GigaAMEngine.hpp"

#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Logging/StageTimes.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMDecoder.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMModels.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMTokenizer.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"
#include "OstrelSignal/SpeechChunker.hpp"

#include <mutex>
#include <stdexcept>

namespace ostrel {

struct GigaAMEngine::Loaded {
    std::unique_ptr<GigaAMModels> models;
    GigaAMTokenizer tokenizer;
    std::unique_ptr<MelFrontEnd> mel;
};

// What siblings share: the networks while any of them has them loaded. Its
// lock makes a sibling loading at the same time wait and take the same set
// (and keeps two compilations off one cache entry).
struct GigaAMEngine::Shared {
    std::mutex lock;
    std::weak_ptr<GigaAMModels::Networks> networks;
};

namespace {

std::string readText(const std::filesystem::path& file)
{
    auto text = FileIO::readBounded(file, 16 << 20); // the vocabulary is a few kilobytes
    if (!text)
        throw std::runtime_error("cannot read " + file.string());
    return std::move(*text);
}

} // namespace

GigaAMEngine::GigaAMEngine(std::filesystem::path modelsRoot)
    : GigaAMEngine(std::move(modelsRoot), std::make_shared<Shared>())
{
}

GigaAMEngine::GigaAMEngine(std::filesystem::path modelsRoot, std::shared_ptr<Shared> shared)
    : modelsRoot_(std::move(modelsRoot)), shared_(std::move(shared))
{
}

std::shared_ptr<TranscriptionEngine> GigaAMEngine::makeSibling()
{
    return std::shared_ptr<GigaAMEngine>(new GigaAMEngine(modelsRoot_, shared_));
}

GigaAMEngine::~GigaAMEngine() = default;

GigaAMEngine::Loaded& GigaAMEngine::ensureLoaded()
{
    if (loaded_)
        return *loaded_;
    if (!ModelCatalog::isPresent(EngineKind::gigaam, modelsRoot_))
        throw OstrelError::modelMissing("gigaam");
    const auto modelDir = ModelCatalog::modelDir(EngineKind::gigaam, modelsRoot_);
    std::shared_ptr<GigaAMModels::Networks> networks;
    {
        std::lock_guard lock(shared_->lock);
        networks = shared_->networks.lock();
        if (!networks) {
            ostrelLog("gigaam: loading models");
            networks = GigaAMModels::loadNetworks(modelDir);
            ostrelLog("gigaam: compute precision " + networks->precisionText());
            shared_->networks = networks;
        }
    }
    auto loaded = std::make_unique<Loaded>();
    loaded->models = std::make_unique<GigaAMModels>(std::move(networks));
    loaded->tokenizer = GigaAMTokenizer::fromJSON(readText(modelDir / "tokens.json"));
    loaded->mel = std::make_unique<MelFrontEnd>();
    loaded_ = std::move(loaded);
    return *loaded_;
}

TranscriptionOutput GigaAMEngine::transcribe(std::span<const float> samples, const std::string& language,
    const SegmentCallback& onSegment, std::stop_token stop)
{
    return calls_.run(stop, [&] { return run(samples, language, onSegment, stop); });
}

TranscriptionOutput GigaAMEngine::run(std::span<const float> samples, const std::string& language,
    const SegmentCallback& onSegment, const std::stop_token& stop)
{
    if (language != "ru")
        throw OstrelError::engineUnsupported("gigaam supports ru only, got " + language);
    Loaded& loaded = [&]() -> Loaded& {
        StageTimes::Scope timing("gigaam load");
        return ensureLoaded();
    }();
    if (const int share = ThreadBudget::shareForThisThread())
        ml::MLRuntime::setThreadsForThisThread(share);

    TranscriptionOutput output;
    output.language = "ru";
    std::vector<float> padded(windowSamples);
    std::vector<SpeechChunker::Window> windows;
    {
        StageTimes::Scope timing("chunking");
        windows = SpeechChunker::split(samples);
    }
    bool first = true;
    for (const auto& window : windows) {
        throwIfCancelled(stop);
        if (window.samples.size() > std::size_t(windowSamples))
            throw std::logic_error("speech window longer than 30 s");
        if (window.samples.size() < std::size_t(MelFrontEnd::fftLength))
            continue;
        MelFrontEnd::Output features;
        {
            StageTimes::Scope timing("padding and front end");
            std::copy(window.samples.begin(), window.samples.end(), padded.begin());
            std::fill(padded.begin() + std::ptrdiff_t(window.samples.size()), padded.end(), 0.0f);
            features = loaded.mel->logMel(padded);
        }
        if (features.frames != GigaAMModels::featureFrames)
            throw std::logic_error("front end did not give 2999 frames");
        const int trueFrames = MelFrontEnd::frameCount(window.samples.size());
        GigaAMModels::Encoded encoded;
        {
            StageTimes::Scope timing(first ? "encoder, first window" : "encoder");
            encoded = loaded.models->encode(features.data, trueFrames);
        }
        std::vector<GigaAMDecoder::Emission> emissions;
        {
            StageTimes::Scope timing(first ? "decoder+joint, first window" : "decoder+joint");
            emissions
                = GigaAMDecoder::decode(*loaded.models, encoded.values, encoded.encLen, window.offsetSeconds, stop);
        }
        first = false;
        StageTimes::Scope timing("tokenizer");
        const auto segments = GigaAMTokenizer::segments(loaded.tokenizer.words(emissions));
        for (const auto& segment : segments) {
            if (onSegment)
                onSegment(segment);
            output.segments.push_back(segment);
        }
    }
    return output;
}

void GigaAMEngine::prewarm(std::stop_token stop)
{
    calls_.run(stop, [&] {
        Loaded& loaded = ensureLoaded();
        const std::vector<float> silence(std::size_t(GigaAMModels::featureFrames) * GigaAMModels::melBands,
            MelFrontEnd::silenceValue);
        loaded.models->encode(silence, GigaAMModels::featureFrames);
        ostrelLog("gigaam: prewarm done");
    });
}

void GigaAMEngine::unload()
{
    calls_.runToEnd([&] {
        loaded_.reset();
        ostrelLog("gigaam: unloaded");
    });
}

} // namespace ostrel
