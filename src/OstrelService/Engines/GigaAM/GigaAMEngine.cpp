#include "OstrelService/Engines/GigaAM/GigaAMEngine.hpp"

#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Logging/StageTimes.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/EngineResolver.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/EngineShortage.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMDecoder.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMLanes.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMModels.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMTokenizer.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMWindowQueue.hpp"
#include "OstrelService/Pipeline/ChildTask.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/Memory/LinuxMemoryProbe.hpp"
#include "OstrelPlatform/System/CpuLoad.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"
#include "OstrelSignal/SpeechChunker.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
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

using Emissions = GigaAMWindowQueue::Emissions;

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
    return CpuLoad::teamNow(threads, budget);
}

// The cores the thread's share is cut from (the job's), else the runtime's
// count: what the share may grow to once other work of the job ends.
int coresOfTheJob()
{
    const int budget = ThreadBudget::budgetForThisThread();
    return budget > 0 ? budget : ml::MLRuntime::configuredThreads();
}

// One window: padded to 30 s, front end, encoder on `threads`, greedy decoding.
Emissions transcribeWindow(GigaAMModels& models, MelFrontEnd& mel, std::vector<float>& padded,
    const SpeechChunker::Window& window, int threads, bool first, const std::stop_token& stop)
{
    throwIfCancelled(stop);
    MelFrontEnd::Output features;
    {
        StageTimes::Scope timing("padding and front end");
        padded.resize(GigaAMEngine::windowSamples);
        std::copy(window.samples.begin(), window.samples.end(), padded.begin());
        std::fill(padded.begin() + std::ptrdiff_t(window.samples.size()), padded.end(), 0.0f);
        features = mel.logMel(padded);
    }
    if (features.frames != GigaAMModels::featureFrames)
        throw std::logic_error("front end did not give 2999 frames");
    GigaAMModels::Encoded encoded;
    {
        ml::MLRuntime::setThreadsForThisThread(threads);
        StageTimes::Scope timing(first ? "encoder, first window" : "encoder");
        encoded = models.encode(features.data, MelFrontEnd::frameCount(window.samples.size()));
    }
    // Small steps: a team of threads would only wait for each other.
    ml::MLRuntime::setThreadsForThisThread(1);
    StageTimes::Scope timing(first ? "decoder+joint, first window" : "decoder+joint");
    return GigaAMDecoder::decode(models, encoded.values, encoded.encLen, window.offsetSeconds, stop);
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
    auto loaded = std::make_unique<Loaded>();
    try {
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
        loaded->tokenizer = GigaAMTokenizer::fromJSON(readText(modelDir / "tokens.json"));
    } catch (const OstrelError&) {
        throw;
    } catch (const std::exception& e) {
        // A pack that cannot be compiled or read is told in words, as any
        // engine's model that does not load; the runtime's text is logged.
        ostrelLog(std::string("gigaam: model load FAILED: ") + e.what());
        throw EngineShortage::errorFor(std::current_exception(), OstrelError::transcriptionModelLoad(e.what()));
    }
    loaded->models = std::make_unique<GigaAMModels>(std::move(networks));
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
    if (!EngineResolver::supports(EngineKind::gigaam, language))
        throw OstrelError::engineUnsupported("gigaam supports ru only, got " + language);
    // A first load compiles the pack, on this thread's team: sized (and cut
    // to the room for its threads) before, not left to the runtime's default.
    ml::MLRuntime::setThreadsForThisThread(threadsNow(options_.followCpuLoad));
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
    std::vector<const SpeechChunker::Window*> work;
    for (const auto& window : windows) {
        if (window.samples.size() > std::size_t(windowSamples))
            throw std::logic_error("speech window longer than 30 s");
        if (window.samples.size() >= std::size_t(MelFrontEnd::fftLength))
            work.push_back(&window);
    }
    const auto report = [&](const Emissions& emissions) {
        StageTimes::Scope timing("tokenizer");
        for (const auto& segment : GigaAMTokenizer::segments(loaded.tokenizer.words(emissions))) {
            if (onSegment)
                onSegment(segment);
            output.segments.push_back(segment);
        }
    };

    // Several windows at once, each on a lane with a part of the share,
    // get through more audio than one window on all of it: eight passes on
    // one thread each did 2.5-2.7 windows a second where one pass on eight
    // threads did 1.6-2.0. A lane encodes and decodes whole windows on its
    // own inputs and decoding state over the shared networks; each window in
    // flight holds its own activations, so memory bounds the lanes too. The
    // lanes are sized for the job's cores, since the share grows as the
    // diarizer and the other channel end; before each window as many work as
    // the share now keeps busy on a thread each.
    const int lanes = [&] {
        const int most = std::min(options_.windowsAtOnce, int(work.size()));
        const int cores = coresOfTheJob();
        if (most < 2 || cores < 2)
            return 1;
        const auto precision = loaded.models->networks()->encoder->precision();
        const auto available = LinuxMemoryProbe::snapshot().availableBytes;
        const int n = GigaAMLanes::windowsAtOnce(most, cores, precision, available);
        ostrelLog("gigaam: up to " + std::to_string(n) + " windows at once ("
            + std::string(ml::Precision::name(precision))
            + (available == MemorySnapshot::unknownAvailable
                    ? std::string(", available memory unknown)")
                    : ", " + std::to_string(available / 1'000'000) + " MB available)"));
        return n;
    }();
    const auto oneAfterTheOther = [&] {
        std::vector<float> padded;
        for (std::size_t i = 0; i < work.size(); ++i)
            report(transcribeWindow(*loaded.models, *loaded.mel, padded, *work[i],
                threadsNow(options_.followCpuLoad), i == 0, stop));
        return output;
    };
    if (lanes == 1)
        return oneAfterTheOther();

    GigaAMWindowQueue queue(work.size());
    const auto carried = ThreadBudget::carriedByThisThread();
    const bool follow = options_.followCpuLoad;
    // Lanes start while the process may start threads; the ones that did
    // share the windows.
    std::atomic<int> started{lanes};
    std::vector<std::unique_ptr<ChildTask<bool>>> running;
    for (int lane = 0; lane < lanes; ++lane) {
        auto task = std::make_unique<ChildTask<bool>>("gigaam-lane", stop,
            [&queue, &loaded, &work, &started, carried, follow, lane](std::stop_token laneStop) {
                ThreadBudget::carryOnThisThread(carried);
                std::unique_ptr<GigaAMModels> models;
                std::unique_ptr<MelFrontEnd> mel;
                std::vector<float> padded;
                const auto working = [&] { return GigaAMLanes::lanesNow(started.load(), threadsNow(follow)); };
                while (const auto index = queue.take(lane, working, laneStop)) {
                    try {
                        if (!models) {
                            models = std::make_unique<GigaAMModels>(loaded.models->networks());
                            mel = std::make_unique<MelFrontEnd>();
                        }
                        // The share as it is now, split between the lanes that work.
                        const int now = threadsNow(follow);
                        const int threads =
                            GigaAMLanes::threadsOfLane(lane, GigaAMLanes::lanesNow(started.load(), now), now);
                        queue.finish(*index,
                            transcribeWindow(*models, *mel, padded, *work[*index], threads, *index == 0, laneStop));
                    } catch (...) {
                        // Reported when its turn comes; the windows after it never are.
                        queue.fail(*index, std::current_exception());
                        return false;
                    }
                }
                return true;
            });
        if (!task->started())
            break;
        running.push_back(std::move(task));
    }
    if (int(running.size()) < lanes) {
        ostrelLog("gigaam: " + std::to_string(running.size()) + " of " + std::to_string(lanes)
            + " lanes could start (the process may start no more threads)");
        started.store(int(running.size()));
        if (running.empty())
            return oneAfterTheOther();
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        throwIfCancelled(stop);
        report(queue.await(i));
    }
    return output;
}

void GigaAMEngine::prewarm(std::stop_token stop)
{
    calls_.run(stop, [&] {
        ml::MLRuntime::setThreadsForThisThread(threadsNow(options_.followCpuLoad));
        Loaded& loaded = ensureLoaded();
        const std::vector<float> silence(std::size_t(GigaAMModels::featureFrames) * GigaAMModels::melBands,
            MelFrontEnd::silenceValue);
        loaded.models->encode(silence, GigaAMModels::featureFrames);
        // The job's thread then waits for the next job: no room stays promised to its team.
        ml::MLRuntime::setThreadsForThisThread(1);
        ostrelLog("gigaam: prewarm done");
    });
}

void GigaAMEngine::load(std::stop_token stop)
{
    calls_.run(stop, [&] {
        // A first load compiles the pack: on the team a window would get,
        // given back once loaded, as the job's thread waits between calls.
        ml::MLRuntime::setThreadsForThisThread(threadsNow(options_.followCpuLoad));
        ensureLoaded();
        ml::MLRuntime::setThreadsForThisThread(1);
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
