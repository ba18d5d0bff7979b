// The Russian engine's full-size networks (random weights, 16 conformer layers
// of width 768) in each reduced precision against float32 on one minute of
// audio. Greedy decoding of a random network sits on near ties, and where one
// choice differs every later one may: which frames agree depends on the CPU's
// kernels. So the reduced precision is compared step by step along float32's
// own path (teacher forcing), and a choice must agree wherever float32's
// margin is wider than the tolerated error could close. The bounds come from
// the precisions themselves, and float32 against itself on another thread
// count shows how far below them the kernels' own spread lies.
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMDecoder.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMModels.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"
#include "Support/PrecisionFallback.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ml::ComputePrecision;

constexpr int windowSamples = 480000;

// The pack takes about 0.8 GB, and each precision's compiled form up to half
// as much again. CTest makes it once for the program's entries and names it
// in OSTREL_TEST_GIGAAM_PACK; a run without it makes its own.
void makeFullSizePack(const fs::path& dir)
{
    const std::string command = "/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_test_models.py' gigaam '"
        + dir.string() + "' " OSTREL_PACK_OPTIONS;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("model generation failed");
}

// One minute of a voice-like signal: a gliding pitch with harmonics in
// syllable-long bursts, pauses, and a little noise.
std::vector<float> oneMinute()
{
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::uniform_real_distribution<double> pitch(90, 260), length(0.12, 0.4);
    std::vector<float> audio(2 * windowSamples);
    std::size_t at = 0;
    while (at < audio.size()) {
        const double f0 = pitch(random), seconds = length(random);
        const auto n = std::min(audio.size() - at, std::size_t(seconds * 16000));
        const bool pause = random() % 5 == 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / 16000, envelope = std::sin(std::numbers::pi * double(i) / double(n));
            double v = 0;
            for (int h = 1; h <= 6; ++h)
                v += std::sin(2 * std::numbers::pi * h * f0 * (1 + 0.1 * t) * t) / h;
            audio[at + i] = (pause ? 0.0f : float(0.15 * envelope * v)) + noise(random);
        }
        at += n;
    }
    return audio;
}

// One joint step of the greedy loop: where it was, what was chosen, and the
// 1025 logits it was chosen from.
struct JointStep {
    int frame = 0; // encoder frame in the minute
    int choice = 0;
    std::vector<float> logits;
};

struct Pass {
    std::vector<std::vector<float>> encoded; // per window, frames x 768
    std::vector<int> encLen;
    std::vector<JointStep> steps;
    int frames = 0;
};

// The loop of GigaAMDecoder::decode over one window. Without a path the
// models' own argmax steers it; with one, the path's choices do, so the two
// runs meet the same decoder states.
void walkJoint(GigaAMModels& models, std::span<const float> encoded, int encLen, int firstFrame,
    const std::vector<JointStep>* path, std::vector<JointStep>& steps)
{
    constexpr int width = TransducerSteps::encoderWidth;
    models.resetState();
    int previous = TransducerSteps::blankId;
    bool haveDecoderOutput = false;
    for (int i = 0; i < encLen; ++i) {
        models.setEncoderFrame(encoded.subspan(std::size_t(i) * width, width));
        for (int symbols = 1;; ++symbols) {
            if (!haveDecoderOutput) {
                models.decoderStep(previous);
                haveDecoderOutput = true;
            }
            const auto logits = models.jointLogits();
            JointStep step{firstFrame + i, 0, {logits.begin(), logits.end()}};
            step.choice = path ? (*path)[steps.size()].choice
                               : int(std::max_element(logits.begin(), logits.end()) - logits.begin());
            const int choice = step.choice;
            steps.push_back(std::move(step));
            if (choice == TransducerSteps::blankId)
                break;
            models.acceptState();
            haveDecoderOutput = false;
            previous = choice;
            if (symbols == GigaAMDecoder::maxSymbolsPerFrame)
                break;
        }
    }
}

std::shared_ptr<GigaAMModels::Networks> load(const fs::path& pack, ComputePrecision precision)
{
    // In the pack's folder, where compiling writes before it moves its output
    // (one volume), and this process's own: the entries sharing the pack run
    // at once.
    const auto cache
        = pack / ("compiled-" + std::string(ml::Precision::name(precision)) + "-" + std::to_string(::getpid()));
    auto networks = GigaAMModels::loadNetworks(pack, cache, precision);
    // Loaded now: on disk it would only add to the peak other tests share.
    fs::remove_all(cache);
    return networks;
}

Pass runOn(std::shared_ptr<GigaAMModels::Networks> networks, const std::vector<float>& audio,
    const Pass* path = nullptr)
{
    GigaAMModels models(std::move(networks));
    MelFrontEnd mel;
    Pass run;
    for (int w = 0; w < 2; ++w) {
        const std::span<const float> window(audio.data() + std::size_t(w) * windowSamples, windowSamples);
        const auto features = mel.logMel(window);
        auto encoded = models.encode(features.data, GigaAMModels::featureFrames);
        walkJoint(models, encoded.values, encoded.encLen, run.frames, path ? &path->steps : nullptr, run.steps);
        run.frames += encoded.encLen;
        run.encLen.push_back(encoded.encLen);
        run.encoded.push_back(std::move(encoded.values));
    }
    return run;
}

// A pass as bytes, for the entries that share the pack: counts, then the
// values as this machine holds them (the file never leaves the run).
template <typename T>
void put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putFloats(std::string& out, const std::vector<float>& values)
{
    put(out, std::uint64_t(values.size()));
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::string serialise(const Pass& pass)
{
    std::string out;
    put(out, std::int32_t(pass.frames));
    put(out, std::uint64_t(pass.encoded.size()));
    for (std::size_t w = 0; w < pass.encoded.size(); ++w) {
        put(out, std::int32_t(pass.encLen[w]));
        putFloats(out, pass.encoded[w]);
    }
    put(out, std::uint64_t(pass.steps.size()));
    for (const auto& step : pass.steps) {
        put(out, std::int32_t(step.frame));
        put(out, std::int32_t(step.choice));
        putFloats(out, step.logits);
    }
    return out;
}

// Reads what serialise wrote; throws where the bytes run short.
class PassReader {
public:
    explicit PassReader(std::string_view bytes) : rest_(bytes) {}

    template <typename T>
    T take()
    {
        T value;
        std::memcpy(&value, bytes(sizeof value), sizeof value);
        return value;
    }

    std::vector<float> takeFloats()
    {
        const auto count = take<std::uint64_t>();
        if (count > rest_.size() / sizeof(float))
            throw std::runtime_error("float32's pass: file cut short");
        std::vector<float> values(count);
        std::memcpy(values.data(), bytes(count * sizeof(float)), count * sizeof(float));
        return values;
    }

    bool atEnd() const { return rest_.empty(); }

private:
    const char* bytes(std::size_t n)
    {
        if (n > rest_.size())
            throw std::runtime_error("float32's pass: file cut short");
        const char* at = rest_.data();
        rest_.remove_prefix(n);
        return at;
    }

    std::string_view rest_;
};

Pass deserialise(std::string_view bytes)
{
    PassReader in(bytes);
    Pass pass;
    pass.frames = in.take<std::int32_t>();
    const auto windows = in.take<std::uint64_t>();
    for (std::uint64_t w = 0; w < windows && !in.atEnd(); ++w) {
        pass.encLen.push_back(in.take<std::int32_t>());
        pass.encoded.push_back(in.takeFloats());
    }
    const auto steps = in.take<std::uint64_t>();
    for (std::uint64_t s = 0; s < steps && !in.atEnd(); ++s) {
        JointStep step;
        step.frame = in.take<std::int32_t>();
        step.choice = in.take<std::int32_t>();
        step.logits = in.takeFloats();
        pass.steps.push_back(std::move(step));
    }
    if (pass.encoded.size() != windows || pass.steps.size() != steps || !in.atEnd())
        throw std::runtime_error("float32's pass: file malformed");
    return pass;
}

double relativeDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& reference)
{
    double error = 0, size = 0;
    for (std::size_t w = 0; w < a.size(); ++w)
        for (std::size_t i = 0; i < a[w].size(); ++i) {
            error += std::pow(double(a[w][i]) - reference[w][i], 2);
            size += std::pow(double(reference[w][i]), 2);
        }
    return std::sqrt(error / size);
}

std::vector<std::vector<float>> logitsOf(const Pass& run)
{
    std::vector<std::vector<float>> logits;
    for (const auto& step : run.steps)
        logits.push_back(step.logits);
    return logits;
}

// How a run compares with float32 along float32's path.
struct Comparison {
    double encoder = 0; // relative root-mean-square difference
    double logits = 0;
    int steps = 0;
    int confident = 0; // steps whose float32 margin the tolerance cannot close
    int confidentAgreeing = 0;
    int agreeing = 0; // on any step
};

// A choice can only change where the errors of the two largest logits differ
// by more than their margin. Each logit errs by about `tolerance` times the
// step's root-mean-square logit, so a margin of four such errors is out of
// reach of a conversion within its tolerance.
Comparison compare(const Pass& run, const Pass& reference, double tolerance)
{
    Comparison c;
    c.encoder = relativeDifference(run.encoded, reference.encoded);
    c.logits = relativeDifference(logitsOf(run), logitsOf(reference));
    c.steps = int(reference.steps.size());
    for (std::size_t s = 0; s < reference.steps.size(); ++s) {
        const auto& expected = reference.steps[s].logits;
        const auto& actual = run.steps[s].logits;
        auto sorted = expected;
        std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
        double square = 0;
        for (const float v : expected)
            square += double(v) * v;
        const double rms = std::sqrt(square / double(expected.size()));
        const int choice = int(std::max_element(actual.begin(), actual.end()) - actual.begin());
        const bool agrees = choice == reference.steps[s].choice;
        c.agreeing += agrees;
        if (sorted[0] - sorted[1] > 4 * tolerance * rms) {
            ++c.confident;
            c.confidentAgreeing += agrees;
        }
    }
    return c;
}

void print(const char* what, const Comparison& c)
{
    std::printf("%s: encoder relative difference %.2e, logits %.2e; same choice on %d of %d steps, "
                "%d of %d with a clear float32 margin\n",
        what, c.encoder, c.logits, c.agreeing, c.steps, c.confidentAgreeing, c.confident);
}

// The pack, the minute and float32's pass over it. Loading the pack in float32
// and that pass take about half a minute, so the pass is kept beside the
// pack: the entries sharing it take it from the first that makes it, and a
// reduced precision's entry compiles its own networks meanwhile.
class GigaAMPrecision : public ::testing::Test {
protected:
    struct Shared {
        std::optional<test::TempDir> ownPack;
        fs::path pack;
        std::vector<float> audio;
        std::shared_ptr<GigaAMModels::Networks> float32; // loaded on first use
        std::optional<Pass> reference;                   // likewise
    };

    static void SetUpTestSuite()
    {
        // One thread: other tests run beside this one, and on a busy machine
        // a team waits at every step for members the kernel has not
        // scheduled. Only the spread below is taken with a team.
        ml::MLRuntime::configureThreads(1);
        shared_ = std::make_unique<Shared>();
        if (const char* made = std::getenv("OSTREL_TEST_GIGAAM_PACK"); made && *made) {
            shared_->pack = made;
        } else {
            shared_->pack = shared_->ownPack.emplace().path();
            makeFullSizePack(shared_->pack);
        }
        shared_->audio = oneMinute();
    }
    static void TearDownTestSuite() { shared_.reset(); }

    void SetUp() override { ASSERT_TRUE(shared_); }

    static const std::shared_ptr<GigaAMModels::Networks>& float32()
    {
        if (!shared_->float32)
            shared_->float32 = load(shared_->pack, ComputePrecision::float32);
        return shared_->float32;
    }

    // float32's pass: read from beside the pack, or made and left there,
    // under a lock that makes the other entries wait for it.
    static const Pass& reference()
    {
        if (shared_->reference)
            return *shared_->reference;
        const auto lock = FileIO::lockedExclusively(shared_->pack / "float32-pass.lock", O_RDWR | O_CREAT);
        if (lock.get() < 0)
            throw std::system_error(errno, std::generic_category(), "locking float32's pass");
        const fs::path file = shared_->pack / "float32-pass";
        if (const auto bytes = FileIO::readBounded(file, std::uint64_t(1) << 30)) {
            shared_->reference = deserialise(*bytes);
        } else {
            shared_->reference = runOn(float32(), shared_->audio);
            FileIO::writeAtomically(file, serialise(*shared_->reference));
        }
        return *shared_->reference;
    }

    // float32's networks and pass, for the cases that compare float32 itself.
    static void requireFloat32()
    {
        ASSERT_EQ(float32()->precisionText(), "float32");
        ASSERT_EQ(reference().frames, 1500);
    }

    // Loads the networks in `precision` and checks what the runtime chose for
    // each: that precision, or float32 with its reason logged. Where none of
    // them runs in it there is nothing to compare, and the test says why;
    // otherwise the pass must stay within `tolerance` of float32's.
    static void followsFloat32(ComputePrecision precision, double tolerance)
    {
        const std::string name(ml::Precision::name(precision));
        test::LogCapture log;
        const auto networks = load(shared_->pack, precision);
        const std::pair<const char*, const ml::MLModel*> parts[] = {
            {GigaAMModels::encoderPackage, networks->encoder.get()},
            {GigaAMModels::decoderPackage, networks->decoderStep.get()},
            {GigaAMModels::jointPackage, networks->joint.get()},
        };
        std::string fellBack;
        for (const auto& [package, model] : parts) {
            SCOPED_TRACE(package);
            const auto reason = test::fallbackReason(log, package, name);
            if (model->precision() == precision) {
                EXPECT_FALSE(reason) << *reason;
                continue;
            }
            EXPECT_EQ(model->precision(), ComputePrecision::float32);
            ASSERT_TRUE(reason) << "compiled in float32 without a reason logged";
            fellBack += std::string(fellBack.empty() ? "" : "; ") + package + ": " + *reason;
        }
        if (networks->precisionText() == "float32")
            GTEST_SKIP() << name << " does not run on this CPU, nothing to compare (" << fellBack << ")";
        if (!fellBack.empty())
            std::printf("%s: compared in part; in float32: %s\n", name.c_str(), fellBack.c_str());

        const Pass& reference = GigaAMPrecision::reference();
        ASSERT_EQ(reference.frames, 1500);
        const Pass run = runOn(networks, shared_->audio, &reference);
        ASSERT_EQ(run.steps.size(), reference.steps.size());
        const Comparison c = compare(run, reference, tolerance);
        print(name.c_str(), c);
        EXPECT_LE(c.encoder, tolerance);
        EXPECT_LE(c.logits, tolerance);
        // Many steps are decided clearly (int8's wider tolerance leaves about
        // a third of them), and every one of those the same way.
        EXPECT_GE(c.confident, c.steps / 4);
        EXPECT_EQ(c.confidentAgreeing, c.confident);
    }

    static std::unique_ptr<Shared> shared_;
};

std::unique_ptr<GigaAMPrecision::Shared> GigaAMPrecision::shared_;

TEST_F(GigaAMPrecision, TheWalkIsTheDecodersLoopAndFloat32KeepsToItselfOnAnotherTeamSize)
{
    ASSERT_NO_FATAL_FAILURE(requireFloat32());
    const Pass& reference = this->reference();
    // The walk is the decoder's own loop: the same tokens at the same times.
    GigaAMModels models(float32());
    std::vector<GigaAMDecoder::Emission> walked, decoded;
    for (std::size_t w = 0, first = 0; w < reference.encoded.size(); first += std::size_t(reference.encLen[w]), ++w) {
        const double offset = 30.0 * double(w);
        for (const auto& e : GigaAMDecoder::decode(models, reference.encoded[w], reference.encLen[w], offset))
            decoded.push_back(e);
        for (const auto& step : reference.steps)
            if (step.choice != TransducerSteps::blankId && step.frame >= int(first)
                && step.frame < int(first) + reference.encLen[w])
                walked.push_back({step.choice, offset + (step.frame - int(first)) * GigaAMDecoder::frameSeconds});
    }
    ASSERT_FALSE(decoded.empty()); // the comparisons are about something
    EXPECT_EQ(walked, decoded);

    // float32 against itself with another team size: the kernels' own spread.
    ml::MLRuntime::configureThreads(2);
    const Comparison spread = compare(runOn(float32(), shared_->audio, &reference), reference, 0.05);
    ml::MLRuntime::configureThreads(1);
    print("float32, 2 threads against 1", spread);
    EXPECT_LT(spread.encoder, 1e-3);
    EXPECT_LT(spread.logits, 1e-3);
    EXPECT_EQ(spread.confidentAgreeing, spread.confident);
}

// bfloat16 keeps 8 significant bits (0.4 % per rounding), int8 weights about
// 7; the tolerances allow for their sum over sixteen layers.
TEST_F(GigaAMPrecision, BFloat16FollowsFloat32)
{
    followsFloat32(ComputePrecision::bfloat16, 0.05);
}

TEST_F(GigaAMPrecision, Int8FollowsFloat32)
{
    followsFloat32(ComputePrecision::int8, 0.08);
}

// A wrong conversion fails these checks: the float32 path with its encoder
// output mis-scaled by a quarter, as a wrong int8 scale would.
TEST_F(GigaAMPrecision, AMisScaledEncoderFailsTheComparison)
{
    ASSERT_NO_FATAL_FAILURE(requireFloat32());
    const Pass& reference = this->reference();
    GigaAMModels models(float32());
    Pass misScaled = reference;
    misScaled.steps.clear();
    for (std::size_t w = 0, first = 0; w < misScaled.encoded.size(); first += std::size_t(misScaled.encLen[w]), ++w) {
        for (float& v : misScaled.encoded[w])
            v *= 1.25f;
        walkJoint(models, misScaled.encoded[w], misScaled.encLen[w], int(first), &reference.steps, misScaled.steps);
    }
    const Comparison wrong = compare(misScaled, reference, 0.08);
    print("float32 mis-scaled by 1.25", wrong);
    EXPECT_GT(wrong.encoder, 0.08);
    EXPECT_LT(wrong.confidentAgreeing, wrong.confident);
}

} // namespace
} // namespace ostrel
