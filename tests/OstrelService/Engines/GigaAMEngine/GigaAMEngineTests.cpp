#include "OstrelService/Engines/GigaAM/GigaAMEngine.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMModels.hpp"

#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelPlatform/ML/CompiledModelCache.hpp"
#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "OstrelPlatform/ML/MLModel.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/ML/ModelManifest.hpp"
#include "OstrelPlatform/System/ThreadRoom.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <latch>
#include <numbers>
#include <random>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every generated pack lives in suite()/<name>/speech-ru-pack; made once per run.
const TempDir& suite()
{
    static TempDir* dir = [] {
        auto* d = new TempDir;
        const std::string command = "/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) +
                                    "/scripts/ml/make_test_models.py' gigaam-suite '"
            + d->path().string() + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("model generation failed");
        return d;
    }();
    return *dir;
}

fs::path modelsRoot(const std::string& name)
{
    return suite().path() / name;
}

// A private copy of a pack, for tests that watch or damage its compiled cache.
fs::path freshRoot(const TempDir& dir, const std::string& name)
{
    fs::copy(modelsRoot(name), dir.path(), fs::copy_options::recursive);
    fs::remove_all(dir.path() / "speech-ru-pack" / "compiled");
    return dir.path();
}

struct Tone {
    double hz; // 0: silence
    double seconds;
};

std::vector<float> tones(const std::vector<Tone>& parts)
{
    std::vector<float> x;
    for (const auto& [hz, seconds] : parts) {
        const auto n = std::size_t(std::llround(seconds * 16000));
        for (std::size_t i = 0; i < n; ++i)
            x.push_back(hz == 0 ? 0.0f : float(0.3 * std::sin(2 * std::numbers::pi * hz * double(i) / 16000)));
    }
    return x;
}

std::vector<std::string> texts(const TranscriptionOutput& out)
{
    std::vector<std::string> result;
    for (const auto& s : out.segments)
        result.push_back(s.text);
    return result;
}

const std::vector<Tone> privetMir{{500, 0.3}, {1000, 0.3}, {0, 0.3}, {2000, 0.3}, {0, 0.5}};

// "▁при" just before 23 s and "вет" just after, padded with silence to `total` samples.
std::vector<float> priVet(std::size_t total)
{
    auto x = tones({{0, 22.8}, {500, 0.3}, {0, 0.1}, {1000, 0.2}});
    x.resize(total, 0.0f);
    return x;
}

// A private copy of the scripted pack, with the cache's counters and the log
// watched from its creation on.
struct WatchedPack {
    TempDir dir;
    fs::path root = freshRoot(dir, "scripted");
    test::LogCapture log;
    ml::CompiledModelCache::Counters& counters = ml::CompiledModelCache::counters();
    const int compiles0 = counters.compiles, loads0 = counters.loads;

    int compiles() const { return counters.compiles - compiles0; }
    int loads() const { return counters.loads - loads0; }
    long logged(const std::string& line) const
    {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(), line);
    }
};

TEST(GigaAMEngine, OnlyExactlyRuIsAccepted)
{
    GigaAMEngine engine(suite().path() / "nowhere"); // the language is checked before the pack
    for (const std::string language : {"RU", "ru-RU", "ru_RU", "en", "auto", "", " ru", "Ru"}) {
        try {
            engine.transcribe(std::vector<float>(16000), language, {}, {});
            FAIL() << language;
        } catch (const OstrelError& e) {
            EXPECT_EQ(e.kind(), OstrelError::Case::engineUnsupported) << language;
            EXPECT_EQ(e.payload(), "gigaam supports ru only, got " + language);
        }
    }
}

TEST(GigaAMEngine, MissingPackIsModelMissing)
{
    TempDir dir;
    const auto root = freshRoot(dir, "scripted");
    fs::remove(root / "speech-ru-pack" / "tokens.json");
    GigaAMEngine engine(root);
    try {
        engine.transcribe(std::vector<float>(16000), "ru", {}, {});
        FAIL();
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.code(), "model.missing.gigaam");
    }
    EXPECT_THROW(engine.prewarm({}), OstrelError);
}

TEST(GigaAMEngine, ScriptedModelsGiveTheExpectedTextInEveryPrecision)
{
    test::TempEnvironment env;
    for (const char* precision : {"float32", "bfloat16", "int8"})
        for (const std::string pack : {"scripted", "scripted16"}) {
            SCOPED_TRACE(pack + " in " + precision);
            env.set(ml::Precision::environmentSetting, precision);
            GigaAMEngine engine(modelsRoot(pack));
            std::vector<Segment> streamed;
            const auto out
                = engine.transcribe(tones(privetMir), "ru", [&](const Segment& s) { streamed.push_back(s); }, {});
            EXPECT_EQ(out.language, "ru");
            ASSERT_EQ(out.segments.size(), 1u);
            EXPECT_EQ(out.segments[0], (Segment{0.0, 23 * 0.04 + 0.04, "привет мир"}));
            EXPECT_EQ(streamed, out.segments);
        }
}

// The setting's precision is what the cache must hold: an entry compiled for
// bfloat16 is rebuilt, not used, once float32 is forced.
TEST(GigaAMEngine, ABFloat16CacheIsRebuiltWhenFloat32IsForced)
{
    test::TempEnvironment env;
    WatchedPack pack;
    const auto entry = pack.root / "speech-ru-pack" / "compiled" / "GigaAMv3Encoder.mlmodelc";
    GigaAMEngine engine(pack.root);
    env.set(ml::Precision::environmentSetting, "bfloat16");
    engine.prewarm({});
    engine.unload();
    EXPECT_EQ(ml::MLModel::readCompiledRecord(entry).value().compiledFor, ml::ComputePrecision::bfloat16);
    // bfloat16, or float32 where the runtime has no bfloat16 kernels.
    const bool runsBFloat16 = !ml::MLRuntime::bfloat16KernelsMissing();
    EXPECT_EQ(pack.logged(std::string("gigaam: compute precision ") + (runsBFloat16 ? "bfloat16" : "float32")), 1);

    env.set(ml::Precision::environmentSetting, "float32");
    EXPECT_EQ(texts(engine.transcribe(tones(privetMir), "ru", {}, {})), std::vector<std::string>{"привет мир"});
    EXPECT_EQ(pack.compiles(), 6);
    EXPECT_EQ(pack.loads(), 6);
    EXPECT_EQ(ml::MLModel::readCompiledRecord(entry).value().compiledFor, ml::ComputePrecision::float32);
    EXPECT_EQ(pack.logged("gigaam: compute precision float32"), runsBFloat16 ? 1 : 2);
}

TEST(GigaAMEngine, ShortAudioGivesNothing)
{
    GigaAMEngine engine(modelsRoot("scripted"));
    const auto out = engine.transcribe(std::vector<float>(319, 0.3f), "ru", {}, {});
    EXPECT_TRUE(out.segments.empty());
    EXPECT_EQ(out.language, "ru");
}

TEST(GigaAMEngine, TheEncoderSeesTheTrueFrameCount)
{
    // The echo encoder answers with the "length" it was given (as the token numbered length mod 1024: 2 is "вет", 99 is "t99");
    // a length of 1 makes an empty encoding. Lengths up to 2999 pass through
    // the joint's float input exactly in float32 only.
    test::TempEnvironment env;
    env.set(ml::Precision::environmentSetting, "float32");
    GigaAMEngine engine(modelsRoot("echo"));
    const std::vector<std::pair<std::size_t, std::vector<std::string>>> cases{
        {320, {}}, {480, {"вет"}}, {16000, {"t99"}}, {480000, {"t951"}}};
    for (const auto& [samples, expected] : cases)
        EXPECT_EQ(texts(engine.transcribe(std::vector<float>(samples, 0.1f), "ru", {}, {})), expected) << samples;
}

TEST(GigaAMEngine, WindowsSplitAfterThirtySeconds)
{
    // The cut falls in the silence between "▁при" and "вет" only when the
    // audio needs two windows.
    GigaAMEngine engine(modelsRoot("scripted"));
    EXPECT_EQ(texts(engine.transcribe(priVet(480000), "ru", {}, {})), std::vector<std::string>{"привет"});
    const auto two = engine.transcribe(priVet(480001), "ru", {}, {});
    EXPECT_EQ(texts(two), (std::vector<std::string>{"при", "вет"}));
    ASSERT_EQ(two.segments.size(), 2u);
    EXPECT_GE(two.segments[1].start, 23.1);
}

TEST(GigaAMEngine, PrewarmUnloadTranscribeCompilesOnceLoadsTwice)
{
    WatchedPack pack;
    GigaAMEngine engine(pack.root);
    engine.prewarm({});
    engine.unload();
    EXPECT_EQ(texts(engine.transcribe(tones(privetMir), "ru", {}, {})), std::vector<std::string>{"привет мир"});
    EXPECT_EQ(pack.compiles(), 3);
    EXPECT_EQ(pack.loads(), 6);
    EXPECT_EQ(pack.logged("gigaam: loading models"), 2);
    EXPECT_EQ(pack.logged("gigaam: prewarm done"), 1);
    EXPECT_EQ(pack.logged("gigaam: unloaded"), 1);
    for (const char* entry : {"GigaAMv3Encoder.mlmodelc", "GigaAMv3DecoderStep.mlmodelc", "GigaAMv3JointStep.mlmodelc"})
        EXPECT_TRUE(fs::is_directory(pack.root / "speech-ru-pack" / "compiled" / entry)) << entry;
}

// The system channel's engine: it shares the loaded networks and runs its
// calls at the same time as the first engine's.
// A job loads its engine before the first call: a first load compiles the
// pack on the team a window of the job would get, not on the one thread its
// job thread waits with, and gives the team back afterwards.
TEST(GigaAMEngine, ALoadCompilesOnTheJobsTeam)
{
    TempDir dir;
    const auto root = freshRoot(dir, "scripted");
    std::thread([&] {
        ml::MLRuntime::setThreadsForThisThread(1);
        ThreadBudget::setShareForThisThread(2);
        GigaAMEngine engine(root, {.followCpuLoad = false});
        const int compiles = ml::CompiledModelCache::counters().compiles;
        engine.load({});
        EXPECT_GT(ml::CompiledModelCache::counters().compiles, compiles);
        // Room for one more thread is all a team of two needs; none would leave one.
        EXPECT_EQ(ml::CompiledModelCache::counters().compileThreads, 1 + std::min(1, ThreadRoom::fit(1, ThreadRoom::freeNow(), 0)));
        EXPECT_EQ(ml::MLRuntime::threads(), 1);
    }).join();
}

TEST(GigaAMEngine, SiblingSharesTheModelsAndRunsAtTheSameTime)
{
    WatchedPack pack;
    GigaAMEngine engine(pack.root);
    const auto sibling = engine.makeSibling();
    ASSERT_TRUE(sibling);

    const auto split = priVet(480001);
    const auto privet = tones(privetMir);
    for (int round = 0; round < 3; ++round) {
        std::latch start(2);
        TranscriptionOutput first, second;
        std::thread other([&] {
            start.arrive_and_wait();
            second = sibling->transcribe(split, "ru", {}, {});
        });
        start.arrive_and_wait();
        first = engine.transcribe(privet, "ru", {}, {});
        other.join();
        EXPECT_EQ(texts(first), std::vector<std::string>{"привет мир"});
        EXPECT_EQ(texts(second), (std::vector<std::string>{"при", "вет"}));
    }
    EXPECT_EQ(pack.compiles(), 3);
    EXPECT_EQ(pack.loads(), 3);

    // The networks stay while either engine holds them, and load again after both let go.
    engine.unload();
    EXPECT_EQ(texts(sibling->transcribe(privet, "ru", {}, {})), std::vector<std::string>{"привет мир"});
    EXPECT_EQ(pack.loads(), 3);
    sibling->unload();
    EXPECT_EQ(texts(engine.transcribe(privet, "ru", {}, {})), std::vector<std::string>{"привет мир"});
    EXPECT_EQ(pack.loads(), 6);
    EXPECT_EQ(pack.logged("gigaam: loading models"), 2);
}

TEST(GigaAMEngine, CorruptCacheEntryIsRebuilt)
{
    TempDir dir;
    const auto root = freshRoot(dir, "scripted");
    auto& counters = ml::CompiledModelCache::counters();
    GigaAMEngine engine(root);
    engine.prewarm({});
    engine.unload();
    test::writeFile(root / "speech-ru-pack" / "compiled" / "GigaAMv3Encoder.mlmodelc" / "model.pt", "garbage");
    const int compiles = counters.compiles;
    EXPECT_EQ(texts(engine.transcribe(tones(privetMir), "ru", {}, {})), std::vector<std::string>{"привет мир"});
    EXPECT_EQ(counters.compiles - compiles, 1);
}

TEST(GigaAMEngine, RandomWeightPackRuns)
{
    GigaAMEngine engine(modelsRoot("random"));
    engine.prewarm({});
    const auto out = engine.transcribe(tones(privetMir), "ru", {}, {});
    EXPECT_EQ(out.language, "ru");
    for (const auto& s : out.segments)
        EXPECT_LE(s.start, s.end);
}

// About 75 s (three windows) of a voice-like signal: gliding pitch with
// harmonics in syllable-long bursts, pauses and a little noise.
std::vector<float> voiceLike(double seconds)
{
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::uniform_real_distribution<double> pitch(90, 260), length(0.12, 0.4);
    std::vector<float> audio(std::size_t(seconds * 16000));
    std::size_t at = 0;
    while (at < audio.size()) {
        const double f0 = pitch(random);
        const auto n = std::min(audio.size() - at, std::size_t(length(random) * 16000));
        const bool pause = random() % 5 == 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / 16000;
            double v = 0;
            if (!pause)
                for (int h = 1; h <= 4; ++h)
                    v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
            audio[at + i] = float(0.1 * v) + noise(random);
        }
        at += n;
    }
    return audio;
}

// Windows on three lanes at once give exactly what one after the other
// gives: the encoder runs on one thread in both, so every token and time
// must agree, and segments still arrive in order.
TEST(GigaAMEngine, WindowsAtOnceGiveTheSequentialTokens)
{
    const auto audio = voiceLike(75);
    const auto transcribe = [&](int windowsAtOnce, int share) {
        GigaAMEngine engine(modelsRoot("random-emitting"), {.windowsAtOnce = windowsAtOnce, .followCpuLoad = false});
        ThreadBudget::setShareForThisThread(share);
        std::vector<Segment> streamed;
        auto out = engine.transcribe(audio, "ru", [&](const Segment& s) { streamed.push_back(s); }, {});
        ThreadBudget::setShareForThisThread(0);
        EXPECT_EQ(streamed, out.segments);
        return out.segments;
    };
    const auto sequential = transcribe(1, 1);
    const auto atOnce = transcribe(3, 3);
    ASSERT_GE(sequential.size(), 3u);
    EXPECT_GT(sequential.back().start, 50.0); // the third window emitted too
    EXPECT_EQ(atOnce, sequential);
}

// Stopped while the lanes work, a call ends with the cancellation error and
// has reported only whole windows, in order.
TEST(GigaAMEngine, CancellationStopsTheLanes)
{
    const auto audio = voiceLike(75);
    GigaAMEngine engine(modelsRoot("random-emitting"), {.windowsAtOnce = 3, .followCpuLoad = false});
    ThreadBudget::setShareForThisThread(3);
    std::stop_source stop;
    std::vector<Segment> streamed;
    try {
        engine.transcribe(audio, "ru", [&](const Segment& s) {
            streamed.push_back(s);
            stop.request_stop();
        }, stop.get_token());
        ADD_FAILURE() << "not cancelled";
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.kind(), OstrelError::Case::transcriptionCancelled);
    }
    ThreadBudget::setShareForThisThread(0);
    ASSERT_FALSE(streamed.empty());
    EXPECT_LT(streamed.back().start, 30.0); // the first window's segments only
    EXPECT_TRUE(std::is_sorted(streamed.begin(), streamed.end(),
        [](const Segment& a, const Segment& b) { return a.start < b.start; }));
}

// A call's lanes are sized for the job's cores, not for the share its
// thread has when it starts (one core here, the other channel holding the
// rest): the lanes waiting start work once the other channel is done, and
// every token and time still agree with one window after the other.
TEST(GigaAMEngine, LanesAreSizedForTheJobAndJoinAsTheShareGrows)
{
    const auto audio = voiceLike(75);
    ThreadBudget::setShareForThisThread(1);
    GigaAMEngine reference(modelsRoot("random-emitting"), {.windowsAtOnce = 1, .followCpuLoad = false});
    const auto sequential = reference.transcribe(audio, "ru", {}, {}).segments;
    ThreadBudget::setShareForThisThread(0);
    ASSERT_GE(sequential.size(), 3u);

    const auto sharing = std::make_shared<ThreadBudget::Sharing>(3, 2, false);
    ThreadBudget::setSharingForThisThread(sharing, 1);
    ASSERT_EQ(ThreadBudget::currentShareForThisThread(), 1);
    test::LogCapture log;
    GigaAMEngine engine(modelsRoot("random-emitting"), {.windowsAtOnce = 3, .followCpuLoad = false});
    std::vector<Segment> streamed;
    const auto out = engine.transcribe(audio, "ru", [&](const Segment& s) {
        streamed.push_back(s);
        sharing->transcriptionDone(0); // the other channel ends
    }, {});
    ThreadBudget::setSharingForThisThread(nullptr, 0);
    EXPECT_TRUE(log.contains("gigaam: up to 3 windows at once (")) << testing::PrintToString(log.lines());
    EXPECT_EQ(out.segments, sequential);
    EXPECT_EQ(streamed, out.segments);
}

TEST(GigaAMEngine, CancellationStopsBeforeTheWindow)
{
    GigaAMEngine engine(modelsRoot("scripted"));
    std::stop_source stop;
    stop.request_stop();
    try {
        engine.transcribe(tones(privetMir), "ru", {}, stop.get_token());
        FAIL();
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.kind(), OstrelError::Case::transcriptionCancelled);
    }
}

// The fault as it was met: the compiled models' folder is not the service's
// to write (another user's service made it first; here a file where it
// goes). The cache only saves time, so the job runs with the models just
// compiled. A pack that cannot be compiled at all is told as a model that
// does not load, never in the runtime's words.
TEST(GigaAMEngine, APackTheCacheCannotTakeRunsAndOneThatCannotCompileIsToldInWords)
{
    TempDir dir;
    const auto root = freshRoot(dir, "scripted");
    test::writeFile(root / "speech-ru-pack" / GigaAMModels::cacheFolder, "another user's");
    GigaAMEngine engine(root);
    EXPECT_EQ(texts(engine.transcribe(tones(privetMir), "ru", {}, {})), std::vector<std::string>{"привет мир"});

    TempDir other;
    const auto damagedRoot = freshRoot(other, "scripted");
    const fs::path encoder = damagedRoot / "speech-ru-pack" / GigaAMModels::encoderPackage;
    test::writeFile(encoder / ml::ModelManifest::read(encoder).model, "not a model");
    GigaAMEngine damaged(damagedRoot);
    try {
        damaged.transcribe(tones(privetMir), "ru", {}, {});
        ADD_FAILURE() << "a pack that cannot compile ran";
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.kind(), OstrelError::Case::transcriptionModelLoad) << e.what();
    }
}

TEST(GigaAMEngine, DamagedModelOutputsFailAsModelLoad)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"no-encoded-len", "gigaam encoder returned no output"},
        {"negative-len", "gigaam encoder returned an invalid length"},
        {"huge-len", "gigaam encoder returned an invalid length"},
        {"narrow-encoded", "gigaam encoder returned an output of the wrong shape"},
        {"rank2-encoded", "gigaam encoder returned an output of the wrong shape"},
        {"short-logits", "gigaam joint returned too few values"},
        {"short-dec", "gigaam decoder returned too few values"},
    };
    for (const auto& [pack, message] : cases) {
        GigaAMEngine engine(modelsRoot(pack));
        try {
            engine.transcribe(std::vector<float>(16000, 0.1f), "ru", {}, {});
            ADD_FAILURE() << pack;
        } catch (const OstrelError& e) {
            EXPECT_EQ(e.kind(), OstrelError::Case::transcriptionModelLoad) << pack;
            EXPECT_EQ(e.payload(), message) << pack;
        }
    }
}

TEST(GigaAMModels, JointTiesGoToTheLowerIndex)
{
    GigaAMModels models(modelsRoot("tie-joint") / "speech-ru-pack");
    models.resetState();
    models.setEncoderFrame(std::vector<float>(768, 0.0f));
    models.decoderStep(1024);
    EXPECT_EQ(models.jointArgmax(), 5);
}

TEST(GigaAMModels, EncoderOutputIsTransposedFrameMajor)
{
    // The scripted encoder puts a one-hot token per frame into the channels.
    GigaAMModels models(modelsRoot("scripted16") / "speech-ru-pack");
    std::vector<float> logMel(2999 * 64, -20.7232666015625f);
    for (int frame = 4; frame < 8; ++frame)
        logMel[frame * 64 + 20] = 5.0f; // a loud band mapped to no token
    for (int band = 12; band <= 14; ++band)
        logMel[8 * 64 + band] = 5.0f - float(band - 13); // peaks at band 13
    const auto encoded = models.encode(logMel, 2999);
    EXPECT_EQ(encoded.encLen, 750);
    ASSERT_EQ(encoded.values.size(), 750u * 768);
    for (int j : {0, 1, 3})
        EXPECT_EQ(std::count(encoded.values.begin() + j * 768, encoded.values.begin() + (j + 1) * 768, 1.0f), 0) << j;
    EXPECT_EQ(encoded.values[2 * 768 + 1], 1.0f);
}

} // namespace
} // namespace ostrel
