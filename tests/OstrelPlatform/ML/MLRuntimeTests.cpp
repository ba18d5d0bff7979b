#include "OstrelPlatform/ML/CompiledModelCache.hpp"
#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "OstrelPlatform/ML/MLModel.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/ML/ModelManifest.hpp"
#include "OstrelPlatform/ML/MultiArray.hpp"

#include "Support/PrecisionFallback.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include <sys/resource.h>

namespace ostrel::ml {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The generator's small packs (Affine, Dense, FloatOnly, MaskedPath), made
// once a process and copied into the case's folder, which the case may
// change: starting the generator (python with torch) took most of a case's
// time, and minutes of the program's on a busy machine.
fs::path makeAffine(const TempDir& dir)
{
    static const std::unique_ptr<TempDir> made = [] {
        auto packs = std::make_unique<TempDir>();
        const std::string command = "/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR)
            + "/scripts/ml/make_test_models.py' affine '" + packs->path().string() + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("model generation failed");
        return packs;
    }();
    fs::copy(made->path(), dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return dir.path() / "Affine.mlpackage";
}

TEST(MultiArray, HalfConversionRoundTrips)
{
    const std::vector<std::pair<float, std::uint16_t>> cases{{0.0f, 0x0000}, {-0.0f, 0x8000}, {1.0f, 0x3C00},
        {-2.0f, 0xC000}, {65504.0f, 0x7BFF}, {0x1p-24f, 0x0001}, {0x1p-14f, 0x0400}, {1.0f / 3, 0x3555},
        {70000.0f, 0x7C00}, {INFINITY, 0x7C00}};
    for (const auto& [value, half] : cases) {
        EXPECT_EQ(floatToHalf(value), half) << value;
        if (value < 65536.0f && value != 1.0f / 3) {
            EXPECT_EQ(halfToFloat(half), value) << value;
        }
    }
    EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
    EXPECT_EQ(halfToFloat(0x3555), 0.333251953125f);
}

TEST(MultiArray, ShapesStridesAndWidening)
{
    MultiArray a({1, 3, 4}, ElementType::float16);
    EXPECT_EQ(a.count(), 12u);
    EXPECT_EQ(a.strides(), (std::vector<std::int64_t>{12, 4, 1}));
    a.values<std::uint16_t>()[5] = floatToHalf(-1.5f);
    EXPECT_EQ(a.floatAt(5), -1.5f);
    float out[6];
    a.copyFloats(out, 6);
    EXPECT_EQ(out[5], -1.5f);
    EXPECT_THROW(a.values<float>(), std::logic_error);
    EXPECT_THROW(a.floatAt(12), std::out_of_range);
    EXPECT_THROW(MultiArray({2, -1}, ElementType::int32), std::invalid_argument);
}

TEST(ModelManifest, RejectsWhatItCannotUse)
{
    const auto doc = [](const std::string& model, const std::string& type = "float32",
                         const std::string& format = "torchscript", int version = 1) {
        return R"({"format": ")" + format + R"(", "formatVersion": )" + std::to_string(version)
            + R"(, "model": ")" + model + R"(", "inputs": [{"name": "x", "shape": [1, -1], "type": ")" + type
            + R"("}], "outputs": []})";
    };
    const auto ok = ModelManifest::parse(doc("model.pt"));
    EXPECT_EQ(ok.inputs.at(0).shape, (std::vector<std::int64_t>{1, -1}));
    EXPECT_EQ(ModelManifest::parse(ok.toJSON()), ok);
    const std::vector<std::string> bad{doc("../model.pt"), doc("/etc/passwd"), doc("sub/model.pt"), doc(""),
        doc(".."), doc("model.pt", "float64"), doc("model.pt", "float32", "coreml"),
        doc("model.pt", "float32", "torchscript", 2), "{}", "not json"};
    for (const auto& text : bad)
        EXPECT_THROW(ModelManifest::parse(text), std::runtime_error) << text;
}

// Numbers that are not whole, or out of range, are refused rather than
// rounded ("-1.5" would read as -1, any size) or wrapped.
TEST(ModelManifest, IntegersMustBeWholeAndInRange)
{
    const auto doc = [](const std::string& version, const std::string& dimension) {
        return R"({"format": "torchscript", "formatVersion": )" + version
            + R"(, "model": "m.pt", "inputs": [{"name": "x", "shape": [1, )" + dimension
            + R"(], "type": "float32"}], "outputs": []})";
    };
    EXPECT_EQ(ModelManifest::parse(doc("1", "9223372036854775807")).inputs.at(0).shape.at(1), INT64_MAX);
    const std::pair<const char*, const char*> bad[] = {
        {"1", "-1.5"}, {"1", "2.0"}, {"1", "-2"}, {"1", "9223372036854775808"}, {"1", "1e300"},
        {"1", "18446744073709551615"}, {"1", "\"3\""}, {"1", "true"}, {"1.9", "3"}, {"4294967297", "3"},
        {"-4294967295", "3"}, {"1e10", "3"},
    };
    for (const auto& [version, dimension] : bad)
        EXPECT_THROW(ModelManifest::parse(doc(version, dimension)), std::runtime_error) << version << " " << dimension;
}

TEST(MLModel, PredictsByNameWithFloat16AndFloat32Outputs)
{
    TempDir dir;
    auto model = MLModel::load(makeAffine(dir));
    MultiArray x({1, 4}, ElementType::float32);
    MultiArray n({1}, ElementType::int32);
    auto xs = x.values<float>();
    for (int i = 0; i < 4; ++i)
        xs[i] = float(i) + 0.25f;
    n.values<std::int32_t>()[0] = 3;
    const auto out = model->predict({{"n", &n}, {"x", &x}});
    ASSERT_TRUE(out.contains("y") && out.contains("y16"));
    EXPECT_EQ(out.at("y").type(), ElementType::float32);
    EXPECT_EQ(out.at("y16").type(), ElementType::float16);
    EXPECT_EQ(out.at("y").shape(), (std::vector<std::int64_t>{1, 4}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out.at("y").floatAt(i), 2 * xs[i] + 3) << i;
        EXPECT_EQ(out.at("y16").floatAt(i), 2 * xs[i] + 3) << i;
    }

    MultiArray wrongShape({1, 5}, ElementType::float32);
    MultiArray wrongType({1, 4}, ElementType::float16);
    EXPECT_THROW(model->predict({{"x", &x}}), MLError);
    EXPECT_THROW(model->predict({{"x", &wrongShape}, {"n", &n}}), MLError);
    EXPECT_THROW(model->predict({{"x", &wrongType}, {"n", &n}}), MLError);
}

TEST(CompiledModelCache, CompilesOnceAndRebuildsABrokenEntry)
{
    TempDir dir;
    const auto package = makeAffine(dir);
    const auto cache = dir.path() / "compiled";
    auto& counters = CompiledModelCache::counters();
    const int compiles = counters.compiles, loads = counters.loads;

    auto first = CompiledModelCache::loadCompiled(package, cache);
    const auto entry = cache / "Affine.mlmodelc";
    EXPECT_EQ(CompiledModelCache::entryFor(package, cache), entry);
    EXPECT_TRUE(fs::exists(entry / "Manifest.json"));
    auto second = CompiledModelCache::loadCompiled(package, cache);
    EXPECT_EQ(counters.compiles - compiles, 1);
    EXPECT_EQ(counters.loads - loads, 2);

    test::writeFile(entry / "model.pt", "not a model");
    auto third = CompiledModelCache::loadCompiled(package, cache);
    EXPECT_EQ(counters.compiles - compiles, 2);
    MultiArray x({1, 4}, ElementType::float32);
    MultiArray n({1}, ElementType::int32);
    EXPECT_EQ(third->predict({{"x", &x}, {"n", &n}}).at("y").floatAt(0), 0.0f);
    // No compile leftovers beside the package.
    for (const auto& item : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(item.path().filename().string().starts_with(".compile")) << item.path();

    EXPECT_THROW(CompiledModelCache::loadCompiled(dir.path() / "Missing.mlpackage", cache), MLError);

    // A package whose model does not load fails to compile and leaves nothing behind.
    fs::copy(package, dir.path() / "Broken.mlpackage", fs::copy_options::recursive);
    test::writeFile(dir.path() / "Broken.mlpackage" / "model.pt", "not a model");
    EXPECT_THROW(CompiledModelCache::loadCompiled(dir.path() / "Broken.mlpackage", cache), MLError);
    EXPECT_FALSE(fs::exists(cache / "Broken.mlmodelc"));
    for (const auto& item : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(item.path().filename().string().starts_with(".compile")) << item.path();
}

// The cache only saves time: a compiled model that cannot be moved into it
// (its folder another user's, or here a file where the folder goes) runs as
// just compiled, is logged with why, leaves nothing beside the package, and
// is compiled again at the next load.
TEST(CompiledModelCache, AModelTheCacheCannotTakeRunsAsJustCompiled)
{
    TempDir dir;
    test::LogCapture log;
    const auto package = makeAffine(dir);
    const auto cache = dir.path() / "compiled";
    test::writeFile(cache, "in the way");
    auto& counters = CompiledModelCache::counters();
    const int compiles = counters.compiles, loads = counters.loads;

    const auto model = CompiledModelCache::loadCompiled(package, cache);
    MultiArray x({1, 4}, ElementType::float32);
    MultiArray n({1}, ElementType::int32);
    x.values<float>()[1] = 1.5f;
    n.values<std::int32_t>()[0] = 3;
    EXPECT_EQ(model->predict({{"x", &x}, {"n", &n}}).at("y").floatAt(1), 6.0f);
    EXPECT_EQ(counters.compiles - compiles, 1);
    EXPECT_EQ(counters.loads - loads, 0);
    EXPECT_TRUE(log.contains("ml: cannot keep the compiled Affine.mlpackage in " + cache.string()));
    for (const auto& item : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(item.path().filename().string().starts_with(".compile")) << item.path();
    EXPECT_EQ(test::readFile(cache), "in the way");

    CompiledModelCache::loadCompiled(package, cache);
    EXPECT_EQ(counters.compiles - compiles, 2);
}

// A compiled model that cannot be written (a full disk; here a file-size
// limit) is an error for the caller, with nothing left behind: the runtime's
// own file writer ends the process instead.
TEST(MLModelDeathTest, ACompiledModelThatCannotBeWrittenIsAnError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const auto package = makeAffine(dir);
    const auto compileWithinAKilobyte = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            std::_Exit(2);
        try {
            MLModel::compile(package, dir.path(), ComputePrecision::float32);
        } catch (const MLError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::_Exit(std::string_view(e.what()).find(std::strerror(EFBIG)) != std::string_view::npos ? 0 : 3);
        }
        std::_Exit(4);
    };
    EXPECT_EXIT(compileWithinAKilobyte(),
        testing::ExitedWithCode(0), "cannot compile .*Affine.mlpackage: cannot write .*model.pt");
    for (const auto& item : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(item.path().filename().string().starts_with(".compile")) << item.path();
}

TEST(ComputePrecision, TheCpuChoosesUnlessTheSettingForcesOne)
{
    const std::string plain = "fpu sse2 avx2 avx512f avx512bw avx512_vnni";
    const std::string bf16 = plain + " avx512_bf16";
    const std::string amx = "fpu avx2 amx_bf16 amx_tile";
    const struct {
        std::string flags;
        const char* setting;
        ComputePrecision expected;
    } cases[] = {
        {plain, nullptr, ComputePrecision::float32},
        {bf16, nullptr, ComputePrecision::bfloat16},
        {amx, nullptr, ComputePrecision::bfloat16},
        {"avx512_bf16x amx_bf16_", nullptr, ComputePrecision::float32},
        {"", "", ComputePrecision::float32},
        {bf16, "float32", ComputePrecision::float32},
        {plain, "bfloat16", ComputePrecision::bfloat16},
        {plain, "int8", ComputePrecision::int8},
        {bf16, "fp16", ComputePrecision::bfloat16},
        {plain, "BFLOAT16", ComputePrecision::float32},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Precision::choose(c.flags, c.setting), c.expected) << c.flags << " / " << (c.setting ? c.setting : "-");
    for (auto p : {ComputePrecision::float32, ComputePrecision::bfloat16, ComputePrecision::int8})
        EXPECT_EQ(Precision::named(Precision::name(p)), p);
}

// Compiles a package into a folder of its own in `precision` and loads it.
std::unique_ptr<MLModel> compiledIn(const fs::path& package, ComputePrecision precision)
{
    return MLModel::load(MLModel::compile(package, package.parent_path(), precision));
}

// What the runtime computes `precision` in on this CPU: the precision itself,
// or float32 where the runtime has no kernels for it.
ComputePrecision runsAs(ComputePrecision precision)
{
    return precision == ComputePrecision::bfloat16 && MLRuntime::bfloat16KernelsMissing() ? ComputePrecision::float32
                                                                                         : precision;
}

TEST(MLModel, EveryPrecisionKeepsTheManifestTypes)
{
    TempDir dir;
    const auto package = makeAffine(dir);
    MultiArray x({1, 4}, ElementType::float32);
    const float given[] = {1.0f, 2.0f, 3.0f, -4.0f};
    std::copy(std::begin(given), std::end(given), x.values<float>().begin());
    MultiArray n({1}, ElementType::int32);
    n.values<std::int32_t>()[0] = 5;
    for (auto precision : {ComputePrecision::float32, ComputePrecision::bfloat16, ComputePrecision::int8}) {
        SCOPED_TRACE(std::string(Precision::name(precision)));
        const auto model = compiledIn(package, precision);
        EXPECT_EQ(model->precision(), runsAs(precision));
        const auto out = model->predict({{"x", &x}, {"n", &n}});
        ASSERT_EQ(out.at("y").type(), ElementType::float32);
        ASSERT_EQ(out.at("y16").type(), ElementType::float16);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(out.at("y").floatAt(i), 2 * given[i] + 5);
            EXPECT_EQ(out.at("y16").floatAt(i), 2 * given[i] + 5);
        }
    }
}

TEST(MLModel, ReducedPrecisionsStayCloseOnALinearLayer)
{
    TempDir dir;
    const auto package = makeAffine(dir).parent_path() / "Dense.mlpackage";
    MultiArray x({1, 64}, ElementType::float32);
    for (int i = 0; i < 64; ++i)
        x.values<float>()[std::size_t(i)] = std::sin(0.37f * float(i)) * 2.0f;
    const auto reference = compiledIn(package, ComputePrecision::float32)->predict({{"x", &x}}).at("y");
    // Relative to the output's size: bfloat16 keeps 8 bits, int8 weights and activations about 7.
    for (const auto& [precision, tolerance] :
        {std::pair{ComputePrecision::bfloat16, 0.02}, std::pair{ComputePrecision::int8, 0.03}}) {
        const std::string name(Precision::name(precision));
        SCOPED_TRACE(name);
        test::LogCapture log;
        const auto model = compiledIn(package, precision);
        if (runsAs(precision) != precision) {
            // Not here: float32 it is, and the log says why.
            EXPECT_EQ(model->precision(), ComputePrecision::float32);
            const auto reason = test::fallbackReason(log, "Dense.mlpackage", name);
            ASSERT_TRUE(reason);
            EXPECT_TRUE(reason->starts_with("no bfloat16 kernels on this CPU: ")) << *reason;
            std::printf("%s not compared: it does not run on this CPU (%s)\n", name.c_str(), reason->c_str());
            continue;
        }
        EXPECT_EQ(model->precision(), precision);
        const auto y = model->predict({{"x", &x}}).at("y");
        ASSERT_EQ(y.type(), ElementType::float32);
        double error = 0, size = 0;
        bool differs = false;
        for (std::size_t i = 0; i < 32; ++i) {
            error += std::pow(y.floatAt(i) - reference.floatAt(i), 2);
            size += std::pow(reference.floatAt(i), 2);
            differs = differs || y.floatAt(i) != reference.floatAt(i);
        }
        EXPECT_LE(std::sqrt(error / size), tolerance);
        EXPECT_TRUE(differs); // the layer really ran in the reduced precision
    }
}

TEST(MLModel, AModuleThatCannotRunInBFloat16IsCompiledInFloat32)
{
    TempDir dir;
    const auto package = makeAffine(dir).parent_path() / "FloatOnly.mlpackage";
    test::LogCapture log;
    const auto folder = MLModel::compile(package, dir.path(), ComputePrecision::bfloat16);
    const auto record = MLModel::readCompiledRecord(folder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->compiledFor, ComputePrecision::bfloat16);
    EXPECT_EQ(record->precision, ComputePrecision::float32);
    EXPECT_TRUE(log.contains("ml: FloatOnly.mlpackage does not run in bfloat16 ("));
    MultiArray x({1, 4}, ElementType::float32);
    x.values<float>()[0] = 1.5f;
    const auto model = MLModel::load(folder);
    EXPECT_EQ(model->precision(), ComputePrecision::float32);
    EXPECT_EQ(model->predict({{"x", &x}}).at("y").floatAt(3), 1.5f);
}

// A reduced precision is kept only when the compiled module answers a
// prediction on inputs as real ones are: a module that runs on zeros but not
// on them is compiled in float32, with the reason logged.
TEST(MLModel, AReducedPrecisionIsTriedOnTheExample)
{
    TempDir dir;
    const auto package = makeAffine(dir).parent_path() / "MaskedPath.mlpackage";
    MultiArray x({1, 8}, ElementType::float32);
    MultiArray mask({1, 8}, ElementType::int32);
    for (int i = 0; i < 8; ++i)
        x.values<float>()[std::size_t(i)] = 0.5f * float(i) - 1.0f;
    std::ranges::fill(mask.values<std::int32_t>(), 1);
    const MLModel::Example example{{"mask", mask}};
    const auto reference
        = compiledIn(package, ComputePrecision::float32)->predict({{"x", &x}, {"mask", &mask}}).at("y");

    for (auto precision : {ComputePrecision::bfloat16, ComputePrecision::int8}) {
        const std::string name(Precision::name(precision));
        SCOPED_TRACE(name);
        {
            test::LogCapture log;
            const auto folder = MLModel::compile(package, dir.path(), precision, example);
            EXPECT_EQ(MLModel::readCompiledRecord(folder), (CompiledRecord{ComputePrecision::float32, precision}));
            EXPECT_TRUE(test::fallbackReason(log, "MaskedPath.mlpackage", name));
            const auto y = MLModel::load(folder)->predict({{"x", &x}, {"mask", &mask}}).at("y");
            for (std::size_t i = 0; i < 8; ++i)
                EXPECT_EQ(y.floatAt(i), reference.floatAt(i)) << i;
        }
        // Zero inputs take the other path, and the precision is kept where it runs.
        test::LogCapture log;
        const auto folder = MLModel::compile(package, dir.path(), precision);
        EXPECT_EQ(MLModel::readCompiledRecord(folder)->precision, runsAs(precision));
        EXPECT_EQ(test::fallbackReason(log, "MaskedPath.mlpackage", name).has_value(), runsAs(precision) != precision);
    }

    // An example that does not fit the manifest is the caller's error, not the precision's.
    for (const auto& [what, wrong] : {std::pair{"shape", MultiArray({1, 9}, ElementType::int32)},
             std::pair{"type", MultiArray({1, 8}, ElementType::float32)}}) {
        SCOPED_TRACE(what);
        test::LogCapture log;
        EXPECT_THROW(MLModel::compile(package, dir.path(), ComputePrecision::int8, {{"mask", wrong}}), MLError);
        EXPECT_FALSE(test::fallbackReason(log, "MaskedPath.mlpackage", "int8"));
    }
}

// oneDNN refuses bfloat16 below AVX-512 (held there by ONEDNN_MAX_CPU_ISA or by
// the CPU itself), and libtorch asks it only on CPUs with AVX-512 BW, VL and DQ.
TEST(MLRuntime, BFloat16KernelsOnlyWithAvx512)
{
    const auto has = [](const std::string& flag) {
        return (" " + Precision::cpuFlags() + " ").find(" " + flag + " ") != std::string::npos;
    };
    const std::string cap = std::getenv("ONEDNN_MAX_CPU_ISA") ? std::getenv("ONEDNN_MAX_CPU_ISA") : "";
    const bool capped = cap == "SSE41" || cap == "AVX" || cap == "AVX2" || cap == "AVX2_VNNI";
    const bool avx512 = has("avx512bw") && has("avx512vl") && has("avx512dq");
    const auto missing = MLRuntime::bfloat16KernelsMissing();
    std::printf("bfloat16 kernels: %s\n", missing ? missing->c_str() : "present");
    if (capped || !avx512) {
        EXPECT_TRUE(missing);
    } else {
        EXPECT_FALSE(missing) << *missing;
    }
    EXPECT_EQ(MLRuntime::bfloat16KernelsMissing(), missing); // asked once
}

// The entry records the precision it was compiled for; asking for another one
// (another CPU, another setting) or finding no record rebuilds it.
TEST(CompiledModelCache, AnEntryOfAnotherPrecisionIsRebuilt)
{
    TempDir dir;
    const auto package = makeAffine(dir);
    const auto cache = dir.path() / "compiled";
    const auto entry = CompiledModelCache::entryFor(package, cache);
    auto& counters = CompiledModelCache::counters();
    const int compiles = counters.compiles;
    const auto compiledFor = [&] { return MLModel::readCompiledRecord(entry).value().compiledFor; };

    EXPECT_EQ(CompiledModelCache::loadCompiled(package, cache, ComputePrecision::bfloat16)->precision(),
        runsAs(ComputePrecision::bfloat16));
    CompiledModelCache::loadCompiled(package, cache, ComputePrecision::bfloat16);
    EXPECT_EQ(counters.compiles - compiles, 1);
    EXPECT_EQ(CompiledModelCache::loadCompiled(package, cache, ComputePrecision::float32)->precision(),
        ComputePrecision::float32);
    EXPECT_EQ(counters.compiles - compiles, 2);
    EXPECT_EQ(compiledFor(), ComputePrecision::float32);

    fs::remove(entry / MLModel::compiledRecordFile);
    CompiledModelCache::loadCompiled(package, cache, ComputePrecision::float32);
    EXPECT_EQ(counters.compiles - compiles, 3);
    test::writeFile(entry / MLModel::compiledRecordFile, R"({"precision": "float64", "compiledFor": "float32"})");
    CompiledModelCache::loadCompiled(package, cache, ComputePrecision::float32);
    EXPECT_EQ(counters.compiles - compiles, 4);
    EXPECT_EQ(compiledFor(), ComputePrecision::float32);

    // Without an explicit choice the setting decides.
    test::TempEnvironment env;
    env.set(Precision::environmentSetting, "bfloat16");
    CompiledModelCache::loadCompiled(package, cache);
    EXPECT_EQ(compiledFor(), ComputePrecision::bfloat16);
    env.set(Precision::environmentSetting, "float32");
    CompiledModelCache::loadCompiled(package, cache);
    EXPECT_EQ(compiledFor(), ComputePrecision::float32);
    EXPECT_EQ(counters.compiles - compiles, 6);

    // A bfloat16 entry, as one compiled where the runtime has the kernels, is
    // kept only where it has them too.
    test::writeFile(entry / MLModel::compiledRecordFile, R"({"precision": "bfloat16", "compiledFor": "bfloat16"})");
    env.set(Precision::environmentSetting, std::nullopt);
    const auto model = CompiledModelCache::loadCompiled(package, cache, ComputePrecision::bfloat16);
    EXPECT_EQ(counters.compiles - compiles, MLRuntime::bfloat16KernelsMissing() ? 7 : 6);
    EXPECT_EQ(model->precision(), runsAs(ComputePrecision::bfloat16));
}

// Compiled folders hold lite-interpreter bytecode; one in the full TorchScript
// format (as earlier versions wrote them) loads, but is rebuilt by the cache.
TEST(CompiledModelCache, AnEntryInTheFullFormatIsRebuilt)
{
    TempDir dir;
    const auto package = makeAffine(dir);
    const auto cache = dir.path() / "compiled";
    const auto entry = CompiledModelCache::entryFor(package, cache);
    auto& counters = CompiledModelCache::counters();
    const int compiles = counters.compiles;
    MultiArray x({1, 4}, ElementType::float32);
    x.values<float>()[2] = 1.5f;
    MultiArray n({1}, ElementType::int32);
    n.values<std::int32_t>()[0] = 1;

    CompiledModelCache::loadCompiled(package, cache, ComputePrecision::float32);
    EXPECT_EQ(ModelManifest::read(entry).format, ModelManifest::liteFormat);

    // The package's own module, with its manifest, in place of the bytecode.
    fs::copy_file(package / "model.pt", entry / "model.pt", fs::copy_options::overwrite_existing);
    auto manifest = ModelManifest::read(entry);
    manifest.format = ModelManifest::torchScriptFormat;
    test::writeFile(entry / ModelManifest::fileName, manifest.toJSON());
    EXPECT_EQ(MLModel::load(entry)->predict({{"x", &x}, {"n", &n}}).at("y").floatAt(2), 4.0f);

    const auto model = CompiledModelCache::loadCompiled(package, cache, ComputePrecision::float32);
    EXPECT_EQ(counters.compiles - compiles, 2);
    EXPECT_EQ(ModelManifest::read(entry).format, ModelManifest::liteFormat);
    EXPECT_EQ(model->predict({{"x", &x}, {"n", &n}}).at("y").floatAt(2), 4.0f);
}

TEST(MLRuntime, ThreadCountsAreSet)
{
    MLRuntime::configureThreads(2);
    EXPECT_EQ(MLRuntime::threads(), 2);
    MLRuntime::configureThreads(0);
    EXPECT_EQ(MLRuntime::threads(), 1);
}

TEST(MLRuntime, ThreadCountOfOneThreadLeavesTheOthers)
{
    MLRuntime::configureThreads(2);
    int seen = 0;
    int seenLater = 0;
    std::thread worker([&] {
        MLRuntime::setThreadsForThisThread(3);
        seen = MLRuntime::threads();
        MLRuntime::setThreadsForThisThread(0);
        seenLater = MLRuntime::threads();
    });
    worker.join();
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(seenLater, 1);
    EXPECT_EQ(MLRuntime::threads(), 2);
}

// Steps too small to share run on the calling thread alone; the thread's team
// comes back after them, and a thread already alone stays so.
TEST(MLRuntime, SmallWorkRunsOnTheCallingThreadAndTheTeamComesBack)
{
    MLRuntime::configureThreads(3);
    {
        const MLRuntime::OnCallingThread small;
        EXPECT_EQ(MLRuntime::threads(), 1);
    }
    EXPECT_EQ(MLRuntime::threads(), 3);
    MLRuntime::setThreadsForThisThread(1);
    {
        const MLRuntime::OnCallingThread small;
        EXPECT_EQ(MLRuntime::threads(), 1);
    }
    EXPECT_EQ(MLRuntime::threads(), 1);
    MLRuntime::configureThreads(2);
}

// A load runs on one thread and gives the caller its own count back; the
// process-wide count stays what was configured.
TEST(MLRuntime, LoadingKeepsTheCallersThreadCount)
{
    TempDir dir;
    const auto package = makeAffine(dir);
    MLRuntime::configureThreads(2);
    int seen = 0;
    std::thread worker([&] {
        MLRuntime::setThreadsForThisThread(3);
        auto model = MLModel::load(package);
        seen = MLRuntime::threads();
    });
    worker.join();
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(MLRuntime::threads(), 2);
    EXPECT_EQ(MLRuntime::configuredThreads(), 2);
    MLRuntime::setThreadsForThisThread(1);
    EXPECT_EQ(MLRuntime::configuredThreads(), 2);
    MLRuntime::configureThreads(2);
}

// libtorch, oneDNN and OpenBLAS share one OpenMP runtime in every program
// linking the runtime, whatever the system's BLAS choice.
TEST(MLRuntime, OpenBLASIsTheOpenMPBuild)
{
    EXPECT_EQ(MLRuntime::blasName(), "openblas-openmp");
    EXPECT_FALSE(MLRuntime::blasCore().empty());
}

} // namespace
} // namespace ostrel::ml
