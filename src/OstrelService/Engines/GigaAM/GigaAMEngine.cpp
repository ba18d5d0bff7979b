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
#include "OstrelService/Pipeline/ChildTask.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/System/CpuLoad.hpp"
#include "OstrelPlatform/System/CpuTopology.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"
#include "OstrelSignal/SpeechChunker.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace ostrel {

struct GigaAMEngine::Loaded {
    std::unique_ptr<GigaAMModels> models;
    GigaAMTokenizer tokenizer;
    std::unique_ptr<MelFrontEnd> mel;
    bool decoderWarm = false; // the decoder and joint ran their first (optimising) calls
};

// What siblings share: the networks while any of them has them loaded. Its
// lock makes a sibling loading at the same time wait and take the same set
// (and keeps two compilations off one cache entry).
struct GigaAMEngine::Shared {
    std::mutex lock;
    std::weak_ptr<GigaAMModels::Networks> networks;
};

namespace {

// The decoder step and the joint spend their first calls optimising their
// graphs: done on zeros before the first window's decoding needs them.
void warmDecoder(GigaAMModels& models)
{
    StageTimes::Scope timing("decoder warm-up");
    models.resetState();
    models.setEncoderFrame(std::vector<float>(TransducerSteps::encoderWidth, 0.0f));
    for (int i = 0; i < 3; ++i) {
        models.decoderStep(TransducerSteps::blankId);
        models.jointArgmax();
    }
    models.resetState();
}

// The threads a window's work may use now: the thread's live share of the
// job's cores (else the runtime's count), cut in proportion when the budget
// it belongs to is larger than the cores other work leaves free.
int threadsNow(bool followCpuLoad)
{
    int threads = ThreadBudget::currentShareForThisThread();
    int budget = ThreadBudget::budgetForThisThread();
    if (threads <= 0)
        threads = budget = ml::MLRuntime::configuredThreads();
    if (!followCpuLoad)
        return threads;
    static const int cores = CpuTopology::usableCores();
    return CpuLoad::threadsFor(threads, budget, CpuLoad::freeFraction() * double(cores));
}

std::vector<GigaAMDecoder::Emission> decodeWindow(GigaAMModels& models, const GigaAMModels::Encoded& encoded,
    double offsetSeconds, bool first, const std::stop_token& stop)
{
    // Small steps: a team of threads would only wait for each other.
    ml::MLRuntime::setThreadsForThisThread(1);
    StageTimes::Scope timing(first ? "decoder+joint, first window" : "decoder+joint");
    return GigaAMDecoder::decode(models, encoded.values, encoded.encLen, offsetSeconds, stop);
}

std::string readText(const std::filesystem::path& file)
{
    auto text = FileIO::readBounded(file, 16 << 20); // the vocabulary is a few kilobytes
    if (!text)
        throw std::runtime_error("cannot read " + file.string());
    return std::move(*text);
}

} // namespace

GigaAMEngine::GigaAMEngine(std::filesystem::path modelsRoot)
    : GigaAMEngine(std::move(modelsRoot), Options{})
{
}

GigaAMEngine::GigaAMEngine(std::filesystem::path modelsRoot, Options options)
    : GigaAMEngine(std::move(modelsRoot), options, std::make_shared<Shared>())
{
}

GigaAMEngine::GigaAMEngine(std::filesystem::path modelsRoot, Options options, std::shared_ptr<Shared> shared)
    : modelsRoot_(std::move(modelsRoot)), options_(options), shared_(std::move(shared))
{
}

std::shared_ptr<TranscriptionEngine> GigaAMEngine::makeSibling()
{
    return std::shared_ptr<GigaAMEngine>(new GigaAMEngine(modelsRoot_, options_, shared_));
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
    TranscriptionOutput output;
    output.language = "ru";
    std::vector<SpeechChunker::Window> windows;
    {
        StageTimes::Scope timing("chunking");
        windows = SpeechChunker::split(samples);
    }
    const auto report = [&](const std::vector<GigaAMDecoder::Emission>& emissions) {
        StageTimes::Scope timing("tokenizer");
        for (const auto& segment : GigaAMTokenizer::segments(loaded.tokenizer.words(emissions))) {
            if (onSegment)
                onSegment(segment);
            output.segments.push_back(segment);
        }
    };

    // The decoding of the window before runs while this one encodes; windows are
    // reported in order, and an earlier window's error comes out first. Its one
    // thread works about 3 % of the encoder's time (0.12 s of CPU per window
    // against 3.7 s), so the encoder keeps the whole share.
    const bool overlap = options_.overlapDecoding && threadsNow(options_.followCpuLoad) >= 2;
    std::optional<ChildTask<std::vector<GigaAMDecoder::Emission>>> pending;
    const bool decoding = std::any_of(windows.begin(), windows.end(), [](const SpeechChunker::Window& w) {
        return w.samples.size() >= std::size_t(MelFrontEnd::fftLength);
    });
    if (decoding && !loaded.decoderWarm) {
        if (overlap)
            pending.emplace("gigaam-decode", stop, [&loaded](std::stop_token) {
                ml::MLRuntime::setThreadsForThisThread(1);
                warmDecoder(*loaded.models);
                return std::vector<GigaAMDecoder::Emission>{};
            });
        else
            warmDecoder(*loaded.models);
    }
    const auto finishPending = [&] {
        if (!pending)
            return;
        auto emissions = pending->get();
        pending.reset();
        loaded.decoderWarm = true;
        report(emissions);
    };

    std::vector<float> padded(windowSamples);
    bool first = true;
    for (const auto& window : windows) {
        throwIfCancelled(stop);
        if (window.samples.size() > std::size_t(windowSamples))
            throw std::logic_error("speech window longer than 30 s");
        if (window.samples.size() < std::size_t(MelFrontEnd::fftLength))
            continue;
        auto encoded = std::make_shared<GigaAMModels::Encoded>();
        std::exception_ptr encodeError;
        try {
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
            ml::MLRuntime::setThreadsForThisThread(threadsNow(options_.followCpuLoad));
            StageTimes::Scope timing(first ? "encoder, first window" : "encoder");
            *encoded = loaded.models->encode(features.data, trueFrames);
        } catch (...) {
            encodeError = std::current_exception();
        }
        finishPending();
        if (encodeError)
            std::rethrow_exception(encodeError);
        if (!overlap) {
            report(decodeWindow(*loaded.models, *encoded, window.offsetSeconds, first, stop));
            loaded.decoderWarm = true;
        } else {
            pending.emplace("gigaam-decode", stop,
                [&loaded, encoded, offset = window.offsetSeconds, first](std::stop_token decodeStop) {
                    return decodeWindow(*loaded.models, *encoded, offset, first, decodeStop);
                });
        }
        first = false;
    }
    finishPending();
    return output;
}

void GigaAMEngine::prewarm(std::stop_token stop)
{
    calls_.run(stop, [&] {
        Loaded& loaded = ensureLoaded();
        ml::MLRuntime::setThreadsForThisThread(threadsNow(options_.followCpuLoad));
        const std::vector<float> silence(std::size_t(GigaAMModels::featureFrames) * GigaAMModels::melBands,
            MelFrontEnd::silenceValue);
        loaded.models->encode(silence, GigaAMModels::featureFrames);
        if (!loaded.decoderWarm) {
            warmDecoder(*loaded.models);
            loaded.decoderWarm = true;
        }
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
