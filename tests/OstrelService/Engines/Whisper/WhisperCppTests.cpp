// The real whisper.cpp component on a tiny generated model.
#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/System/CpuLoad.hpp"
#include "OstrelPlatform/System/CpuTopology.hpp"
#include "OstrelCore/Models/GgmlWhisperModelCheck.hpp"
#include "OstrelService/Engines/Whisper/WhisperEngine.hpp"
#include "Support/BusyPrograms.hpp"
#include "Support/Patience.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

fs::path makeModel(const fs::path& out, const std::string& flags = "--scripted")
{
    const std::string script = std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_whisper_model.py";
    const std::string command = "/usr/bin/python3 '" + script + "' '" + out.string() + "' " + flags;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
}

// Speech-like noise bursts so the chunker has quiet places to cut at.
std::vector<float> syntheticAudio(double seconds)
{
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 0.1f);
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000;
        const bool talking = std::fmod(t, 3.0) < 2.2;
        samples[i] = talking ? noise(random) + 0.2f * float(std::sin(2 * M_PI * 220 * t)) : 0.0f;
    }
    return samples;
}

// The ids of this process's threads now.
std::set<int> threadIds()
{
    std::set<int> ids;
    for (const auto& thread : CpuLoad::threadTimes())
        ids.insert(thread.tid);
    return ids;
}

class WhisperCpp : public ::testing::Test {
protected:
    static inline test::TempDir* dir = nullptr;
    static inline fs::path models;
    static inline std::string dirName;

    static void SetUpTestSuite()
    {
        setenv("OSTREL_WHISPER_THREADS", "1", 1); // the tiny model runs fastest on one
        dir = new test::TempDir();
        models = dir->path() / "models";
        dirName = ModelCatalog::spec(EngineKind::whisper).dirName;
        for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
            test::writeFile(models / dirName / marker, "{}");
        makeModel(models / dirName / "ggml-model.bin");
    }
    static void TearDownTestSuite() { delete dir; }

    static WhisperEngine engine() { return WhisperEngine(dirName, models, models / dirName); }
    // The component on the suite's model, decoding `lanes` stretches side by side at most.
    static std::unique_ptr<WhisperRecognizer> recognizerWithLanes(int lanes)
    {
        WhisperConfig config;
        config.modelFolder = models / dirName;
        config.stretchesAtOnce = lanes;
        return makeWhisperCppRecognizer(config);
    }
    // `audio` cut in stretches of `seconds`, the last one shorter.
    static std::vector<WhisperStretch> stretchesOf(const std::vector<float>& audio, size_t seconds)
    {
        std::vector<WhisperStretch> stretches;
        for (size_t from = 0; from < audio.size(); from += seconds * 16000)
            stretches.push_back({from, std::min(audio.size(), from + seconds * 16000)});
        return stretches;
    }
    // An engine whose calls decode `lanes` stretches side by side at most.
    static WhisperEngine engineWithLanes(int lanes)
    {
        return WhisperEngine(dirName, models, models / dirName, [lanes](const WhisperConfig& config) {
            WhisperConfig pinned = config;
            pinned.stretchesAtOnce = lanes;
            return makeWhisperCppRecognizer(pinned);
        });
    }
};

TEST_F(WhisperCpp, AutoOnFortySecondsDetectsALanguageAndStreamsSegmentsFirst)
{
    auto e = engine();
    std::vector<Segment> streamed;
    const auto out = e.transcribe(syntheticAudio(40), "auto", [&](const Segment& s) { streamed.push_back(s); },
                                  std::stop_token{});
    EXPECT_EQ(out.language, "ru"); // the generated model's detection prefers it
    ASSERT_FALSE(out.segments.empty());
    EXPECT_EQ(streamed, out.segments);
    for (const auto& s : out.segments) {
        EXPECT_LE(s.start, s.end);
        EXPECT_LE(s.end, 40.0);
        EXPECT_FALSE(s.text.empty());
    }
}

TEST_F(WhisperCpp, AutoOnEmptyAudioIsEnglishWithoutSegments)
{
    auto e = engine();
    const auto out = e.transcribe(std::vector<float>{}, "auto", std::stop_token{});
    EXPECT_EQ(out.language, "en");
    EXPECT_TRUE(out.segments.empty());
}

TEST_F(WhisperCpp, ARequestedCodeIsPassedThrough)
{
    auto e = engine();
    const auto out = e.transcribe(syntheticAudio(5), "de", std::stop_token{});
    EXPECT_EQ(out.language, "de");
}

TEST_F(WhisperCpp, CancellationMidRunEndsWithTheCancellationCode)
{
    auto e = engine();
    std::stop_source stop;
    const auto audio = syntheticAudio(90);
    try {
        e.transcribe(audio, "en", [&](const Segment&) { stop.request_stop(); }, stop.get_token());
        FAIL() << "not cancelled";
    } catch (const OstrelError& error) {
        EXPECT_EQ(error.code(), "transcription.cancelled");
    }
}

// Writes each model into a pack of its own: the check refuses it, and the
// engine fails with the model-load error instead of loading (or aborting).
void expectRefusedAndFailingCleanly(const std::vector<std::pair<std::string, std::string>>& models,
                                    const std::string& dirName)
{
    test::TempDir other;
    const auto root = other.path() / "models";
    for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
        test::writeFile(root / dirName / marker, "{}");
    const auto file = root / dirName / "ggml-model.bin";
    for (const auto& [what, bytes] : models) {
        test::writeFile(file, bytes);
        EXPECT_THROW(GgmlWhisperModelCheck::validate(file), std::runtime_error) << what;
        WhisperEngine e(dirName, root, root / dirName);
        try {
            e.transcribe(syntheticAudio(1), "en", std::stop_token{});
            ADD_FAILURE() << what << ": loaded";
        } catch (const OstrelError& error) {
            EXPECT_EQ(error.code(), "transcription.model_load") << what;
        }
    }
}

TEST_F(WhisperCpp, CorruptOrTruncatedModelsFailCleanly)
{
    const auto full = test::readFile(models / dirName / "ggml-model.bin");
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string badMagic = full;
    badMagic[0] = 'X';
    std::string hugeVocab = full;
    const int32_t huge = 1 << 30;
    std::memcpy(hugeVocab.data() + 4, &huge, 4);
    const Case cases[] = {
        {"empty", ""},
        {"header only", full.substr(0, 40)},
        {"half", full.substr(0, full.size() / 2)},
        {"one byte short", full.substr(0, full.size() - 1)},
        {"bad magic", badMagic},
        {"implausible vocabulary", hugeVocab},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& c : cases)
        files.emplace_back(c.name, c.bytes);
    expectRefusedAndFailingCleanly(files, dirName);
}

// Files that look whole but that this ggml cannot run (it would abort the
// service): the check refuses them and the engine fails with the model-load
// error instead.
TEST_F(WhisperCpp, FilesGgmlCannotRunAreRefused)
{
    test::TempDir other;
    const auto full = test::readFile(models / dirName / "ggml-model.bin");
    const auto patched = [&](size_t offset, int32_t value) {
        std::string bytes = full;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    // encoder.conv1.weight stored as f32 in an f16 file (header: dims, name length, type, 3 sizes, name).
    const std::string conv = "encoder.conv1.weight";
    const size_t name = full.find(conv);
    ASSERT_NE(name, std::string::npos);
    const size_t f16Bytes = size_t(3) * 80 * 64 * 2;
    std::string f32Conv = full.substr(0, name - 16);
    const int32_t f32 = 0;
    f32Conv.append(reinterpret_cast<const char*>(&f32), 4);
    f32Conv += full.substr(name - 12, 12 + conv.size());
    f32Conv += std::string(f16Bytes * 2, '\0');
    f32Conv += full.substr(name + conv.size() + f16Bytes);

    expectRefusedAndFailingCleanly({
        {"all-f32 weights (f32 convolutions)", test::readFile(makeModel(other.path() / "f32.bin", "--ftype f32"))},
        {"an f32 convolution in an f16 file", f32Conv},
        {"200 frequency bins in the mel filter table", patched(52, 200)},
        {"an audio context other than 1500", patched(8, 1499)},
        {"a text context other than 448", patched(24, 8)},
        {"81 mel bands", patched(40, 81)},
        {"an unknown file type", patched(44, 4)},
    }, dirName);
}

// A model of the catalogue model's structure (a turbo v3 model: far more
// encoder than decoder layers, 128 mel bands, the vocabulary of 100
// languages) at a width small enough to make in a second; the benchmark
// runs the full shape. The check accepts it whole and refuses it cut short.
TEST_F(WhisperCpp, AModelOfTheTurboShapeLoadsAndTranscribes)
{
    test::TempDir other;
    const auto root = other.path() / "models";
    for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
        test::writeFile(root / dirName / marker, "{}");
    const auto file = makeModel(root / dirName / "ggml-model.bin",
                                "--scripted --state 64 --heads 2 --encoder-layers 4 --decoder-layers 2 --mels 128 "
                                "--vocab 51866");
    const auto h = GgmlWhisperModelCheck::validate(file);
    EXPECT_EQ(h.nVocab, 51866);
    EXPECT_EQ(h.nMels, 128);
    EXPECT_EQ(h.nAudioLayer, 4);
    EXPECT_EQ(h.nTextLayer, 2);

    WhisperEngine e(dirName, root, root / dirName);
    const auto out = e.transcribe(syntheticAudio(12), "auto", std::stop_token{});
    EXPECT_EQ(out.language, "ru"); // the 100-language vocabulary's "ru" token
    ASSERT_FALSE(out.segments.empty());
    for (const auto& segment : out.segments) {
        std::istringstream words(segment.text);
        for (std::string word; words >> word;)
            EXPECT_EQ(word, "слово") << segment.text;
        EXPECT_LE(segment.end, 12.0);
    }
    e.unload();

    const auto whole = test::readFile(file);
    expectRefusedAndFailingCleanly({{"turbo shape, one byte short", whole.substr(0, whole.size() - 1)},
                                    {"turbo shape, the last decoder layer missing", whole.substr(0, whole.size() * 9 / 10)}},
                                   dirName);
}

// Stretches decode each on its own state, so lanes side by side give the
// transcript of one lane taking them in turn: the same segments, times and
// language, and the callback sees them in the stretches' order. The model
// is the unscripted one, whose text follows the audio.
TEST_F(WhisperCpp, StretchesSideBySideGiveTheTranscriptOfOneAfterAnother)
{
    test::TempDir other;
    const auto folder = other.path() / "pack";
    fs::create_directories(folder);
    makeModel(folder / "ggml-model.bin", "");
    const auto audio = syntheticAudio(44);
    const std::vector<WhisperStretch> stretches{{0, 9 * 16000}, {9 * 16000, 20 * 16000}, {20 * 16000, 31 * 16000},
                                                {31 * 16000, audio.size()}};
    struct Run {
        std::vector<WhisperResult> results;
        std::vector<WhisperSegment> streamed;
    };
    const auto run = [&](int lanes, const std::string& language) {
        WhisperConfig config;
        config.modelFolder = folder;
        config.stretchesAtOnce = lanes;
        auto recognizer = makeWhisperCppRecognizer(config);
        Run r;
        std::mutex lock;
        const auto streamed = [&](const std::vector<WhisperSegment>& batch) {
            std::lock_guard guard(lock);
            r.streamed.insert(r.streamed.end(), batch.begin(), batch.end());
        };
        r.results = recognizer->transcribe(audio, stretches, WhisperEngine::decodingOptions(language), streamed, {});
        return r;
    };
    for (const std::string language : {"auto", "en"}) {
        test::LogCapture log;
        const Run one = run(1, language);
        const Run four = run(4, language);
        EXPECT_TRUE(log.contains("whisper: 4 stretches, up to 4 side by side")) << testing::PrintToString(log.lines());
        ASSERT_EQ(one.results.size(), stretches.size());
        ASSERT_EQ(four.results.size(), stretches.size());
        std::vector<WhisperSegment> all;
        for (size_t i = 0; i < stretches.size(); ++i) {
            EXPECT_EQ(four.results[i].segments, one.results[i].segments) << language << ", stretch " << i;
            EXPECT_EQ(four.results[i].language, one.results[i].language) << language;
            for (const auto& segment : one.results[i].segments) {
                EXPECT_GE(segment.start, float(stretches[i].from) / 16000.0f) << i;
                EXPECT_LE(segment.end, float(stretches[i].to) / 16000.0f) << i;
            }
            all.insert(all.end(), one.results[i].segments.begin(), one.results[i].segments.end());
        }
        EXPECT_FALSE(all.empty());
        EXPECT_EQ(one.streamed, all) << language;
        EXPECT_EQ(four.streamed, all) << language;
        if (language != "auto") {
            EXPECT_EQ(one.results.front().language, language);
        }
    }
}

// A stop while stretches run side by side ends every lane: the call ends
// cancelled instead of decoding the other lanes' stretches to their end.
TEST_F(WhisperCpp, AStopEndsEveryLane)
{
    auto recognizer = recognizerWithLanes(3);
    const auto audio = syntheticAudio(6 * 60);
    const auto stretches = stretchesOf(audio, 60);
    std::stop_source stop;
    const auto stopAtFirst = [&](const std::vector<WhisperSegment>&) { stop.request_stop(); };
    EXPECT_THROW(
        recognizer->transcribe(audio, stretches, WhisperEngine::decodingOptions("en"), stopAtFirst, stop.get_token()),
        WhisperCancelled);
    EXPECT_TRUE(stop.stop_requested());
}

// An engine and its sibling transcribe a call's two channels at once on the
// one loaded model, each as it would alone.
TEST_F(WhisperCpp, AnEngineAndItsSiblingTranscribeAtOnceAsEachAlone)
{
    auto e = engine();
    const auto sibling = e.makeSibling();
    ASSERT_TRUE(sibling);
    const auto mic = syntheticAudio(35);
    const auto system = syntheticAudio(20);
    const auto micAlone = e.transcribe(mic, "en", {});
    const auto systemAlone = sibling->transcribe(system, "en", {});
    ASSERT_FALSE(micAlone.segments.empty());
    ASSERT_FALSE(systemAlone.segments.empty());
    auto systemAtOnce = std::async(std::launch::async, [&] { return sibling->transcribe(system, "en", {}); });
    EXPECT_EQ(e.transcribe(mic, "en", {}), micAlone);
    EXPECT_EQ(systemAtOnce.get(), systemAlone);
}

// A call's thread carries its channel's share of the job's cores, and each
// stretch's team is sized again from it when the stretch starts: once the
// other channel is done, the stretches still to come take its cores (two
// channels of two threads on four cores; the other done at the first
// stretch's first segment).
TEST_F(WhisperCpp, StretchesStillToComeTakeTheCoresOfAChannelDone)
{
    unsetenv("OSTREL_WHISPER_THREADS");
    struct PinAgain {
        ~PinAgain() { setenv("OSTREL_WHISPER_THREADS", "1", 1); }
    } pinAgain;
    auto recognizer = recognizerWithLanes(1);
    const auto audio = syntheticAudio(3 * 20);
    const auto stretches = stretchesOf(audio, 20);
    const auto sharing = std::make_shared<ThreadBudget::Sharing>(4, 2, false);
    const auto otherDone = [&](const std::vector<WhisperSegment>&) { sharing->transcriptionDone(1); };
    test::LogCapture log;
    std::thread([&] {
        ThreadBudget::setSharingForThisThread(sharing, 0);
        recognizer->transcribe(audio, stretches, WhisperEngine::decodingOptions("en"), otherDone, {});
    }).join();
    for (const char* line : {"whisper: stretch 1 of 3 on up to 2 threads", "whisper: stretch 2 of 3 on up to 4 threads",
                             "whisper: stretch 3 of 3 on up to 4 threads"})
        EXPECT_TRUE(log.contains(line)) << line << " in " << testing::PrintToString(log.lines());
}

// The log tells how the model runs here: whisper.cpp on the CPU, with the
// ggml variant and the flash-attention choice.
TEST_F(WhisperCpp, TheLogSaysTheModelRunsOnTheCpu)
{
    test::LogCapture log;
    auto e = engine();
    e.prewarm(std::stop_token{});
    const std::string file = (models / dirName / "ggml-model.bin").string();
    const auto lines = log.lines();
    const auto load = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("whisper: whisper.cpp loads " + file + " on the CPU (ggml ") != std::string::npos;
    });
    ASSERT_NE(load, lines.end()) << testing::PrintToString(lines);
    EXPECT_NE(load->find(", flash attention on)"), std::string::npos) << *load;
    EXPECT_FALSE(log.contains("ANE"));
}

// A team as large as the machine is asked for (whisper.cpp is given that
// many threads) while the test runs; one again after.
class WholeMachineTeam {
public:
    WholeMachineTeam() { setenv("OSTREL_WHISPER_THREADS", std::to_string(cores()).c_str(), 1); }
    ~WholeMachineTeam() { setenv("OSTREL_WHISPER_THREADS", "1", 1); }
    static int cores() { return std::max(2, CpuTopology::usableCores()); }
    // The team a job asking for the whole machine would get now.
    static int teamNow() { return CpuLoad::teamNow(cores(), cores()); }
    // Until the process has read load that leaves it a team of `size` at
    // most, or the patience has passed.
    static void awaitTeamOf(int size) { awaitReading([size] { return teamNow() <= size; }); }
    // Until the process has read other work that leaves half the CPUs free
    // or less (a share its threads read earlier may still give it more).
    static void awaitLoadRead() { awaitReading([] { return CpuLoad::freeFraction() <= 0.5; }); }

private:
    static void awaitReading(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + test::patience();
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
};

// Beside busy programs that keep every CPU busy, whisper.cpp is given a
// thread for every core but runs its graphs on the calling thread, not on
// the team it asked for, and the call leaves the thread's OpenMP count as
// it found it. The call starts once the process reads the
// load (a reading spans up to two seconds, which may hold the quiet before
// the programs started): a process that was idle reads it too. On a machine
// already too busy for a team there is nothing to see, and the call would
// get a thirty-third of what little the process gets.
TEST_F(WhisperCpp, BesideBusyProgramsEveryGraphRunsOnTheCallingThread)
{
    WholeMachineTeam wanted;
    auto e = engine();
    e.prewarm(std::stop_token{});
    if (WholeMachineTeam::teamNow() <= 1)
        GTEST_SKIP() << "the machine was too busy for a team before the busy programs started";
    const test::BusyPrograms load(4, std::chrono::seconds(600));
    WholeMachineTeam::awaitTeamOf(1);
    std::thread([&] {
        omp_set_num_threads(3);
        const auto before = threadIds();
        std::set<int> teams;
        const auto out = e.transcribe(syntheticAudio(8), "en", [&](const Segment&) {
            teams.insert(omp_get_max_threads());
        }, std::stop_token{});
        EXPECT_FALSE(out.segments.empty());
        EXPECT_EQ(teams, std::set<int>{1});
        // whisper.cpp's own helper threads end with their step; a team's
        // threads stay for the next region. A graph run on the team
        // whisper.cpp asked for would leave all but one of them; a team that
        // tried a thread more, where the calling thread met no wait for a
        // moment (other programs' load comes and goes), leaves one or two. On
        // two cores the two cannot be told apart.
        std::set<int> started;
        for (const int id : threadIds())
            if (!before.contains(id))
                started.insert(id);
        if (WholeMachineTeam::cores() > 2) {
            EXPECT_LT(started.size(), size_t(WholeMachineTeam::cores() - 1))
                << started.size() << " threads started and stayed: the whole team ran";
        }
        EXPECT_EQ(omp_get_max_threads(), 3);
    }).join();
}

// Load that comes while a long file is transcribed shrinks the team at the
// next graph: busy programs started once the first segment is out (one a
// CPU, each in a session of its own) leave the process less than a core,
// and the team becomes the calling thread alone, or two where the calling
// thread met no wait for a moment and the team tried one thread more. The
// graph that runs when the process reads the load keeps its team to its
// end, slowly, and a window of this model then takes a minute: the team is
// seen from the threads that ask for CPU, not at the next segment. It has
// shrunk once three half seconds in a row the job's threads asked and at
// most two of them did (a larger team runs each of its threads in every
// graph). The call is stopped then; on a machine already too busy for a
// team larger than two threads at the start there is nothing to see.
TEST_F(WhisperCpp, TheTeamShrinksWhenLoadComesDuringTheCall)
{
    WholeMachineTeam wanted;
    auto e = engineWithLanes(1); // one team for the whole call
    e.prewarm(std::stop_token{});
    if (WholeMachineTeam::teamNow() <= 2)
        GTEST_SKIP() << "the machine was too busy for a team of more than two threads before the load came";
    const auto audio = syntheticAudio(20 * 60);
    std::mutex lock;
    std::condition_variable changed;
    int first = 0;
    bool ended = false;
    std::stop_source stop;
    std::thread job([&] {
        try {
            e.transcribe(audio, "en", [&](const Segment&) {
                const int team = omp_get_max_threads();
                std::lock_guard guard(lock);
                if (first == 0) {
                    first = team;
                    changed.notify_all();
                }
            }, stop.get_token());
        } catch (const OstrelError& error) {
            EXPECT_EQ(error.code(), "transcription.cancelled");
        }
        std::lock_guard guard(lock);
        ended = true;
        changed.notify_all();
    });
    {
        std::unique_lock guard(lock);
        changed.wait_for(guard, test::patience(), [&] { return first != 0 || ended; });
    }
    int largest = 0;
    bool shrunk = false;
    if (first > 2) {
        const test::BusyPrograms load(1, std::chrono::seconds(600));
        WholeMachineTeam::awaitTeamOf(2);
        const auto lost = std::chrono::steady_clock::now() + test::patience();
        const double span = 0.5;
        auto earlier = CpuLoad::threadTimes();
        std::unique_lock guard(lock);
        for (int small = 0; small < 3 && !ended && std::chrono::steady_clock::now() < lost;) {
            changed.wait_for(guard, std::chrono::duration<double>(span), [&] { return ended; });
            auto later = CpuLoad::threadTimes();
            const int asking = CpuLoad::threadsAsking(earlier, later, span / 4);
            earlier = std::move(later);
            largest = std::max(largest, asking);
            // A half second in which the job got no slice says nothing.
            if (asking > 0)
                small = asking <= 2 ? small + 1 : 0;
            shrunk = small == 3;
        }
    }
    stop.request_stop();
    job.join();
    if (first != 0 && first <= 2)
        GTEST_SKIP() << "the machine was too busy for a team of more than two threads before the load came";
    ASSERT_GT(first, 2) << "no segment came";
    EXPECT_TRUE(shrunk) << "up to " << largest << " threads asked beside busy programs, from a team of " << first;
}

// Beside one busy program in a session of its own the process gets half
// the machine, and a window's encoder a team from it; its token steps run
// on the calling thread alone, since each of their barriers would wait for
// a slice beside the program's threads. Seen at each segment, which comes
// after the window's last token step, once the process reads a share of
// two cores or more; where half the machine is one core there is nothing
// to see.
TEST_F(WhisperCpp, BesideABusyProgramTokenStepsRunOnOneThread)
{
    WholeMachineTeam wanted;
    auto e = engine();
    e.prewarm(std::stop_token{});
    if (WholeMachineTeam::teamNow() <= 1)
        GTEST_SKIP() << "the machine was too busy for a team before the busy program started";
    const test::BusyPrograms load(test::BusyPrograms::OneProgram{2 * WholeMachineTeam::cores()},
                                  std::chrono::seconds(600));
    // No segment is seen under a reading that still holds the quiet before
    // the program started.
    WholeMachineTeam::awaitLoadRead();
    std::stop_source stop;
    std::set<int> teams;
    int seen = 0;
    std::thread([&] {
        try {
            e.transcribe(syntheticAudio(10 * 60), "en", [&](const Segment&) {
                if (WholeMachineTeam::teamNow() < 2)
                    return;
                teams.insert(omp_get_max_threads());
                if (++seen == 3)
                    stop.request_stop();
            }, stop.get_token());
        } catch (const OstrelError& error) {
            EXPECT_EQ(error.code(), "transcription.cancelled");
        }
    }).join();
    if (seen == 0)
        GTEST_SKIP() << "the process never read a share of two cores beside the busy program";
    EXPECT_EQ(teams, std::set<int>{1});
}

TEST_F(WhisperCpp, TheGeneratedModelPassesTheCheck)
{
    const auto h = GgmlWhisperModelCheck::validate(models / dirName / "ggml-model.bin");
    EXPECT_EQ(h.nVocab, 51865);
    EXPECT_EQ(h.nAudioState, 64);
}

} // namespace
