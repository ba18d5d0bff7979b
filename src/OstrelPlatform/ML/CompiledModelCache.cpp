#include "OstrelPlatform/ML/CompiledModelCache.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"

namespace ostrel::ml::CompiledModelCache {

namespace fs = std::filesystem;

Counters& counters()
{
    static Counters shared;
    return shared;
}

fs::path entryFor(const fs::path& package, const fs::path& cacheDir)
{
    return cacheDir / (package.stem().string() + ".mlmodelc");
}

namespace {

std::unique_ptr<MLModel> loadEntry(const fs::path& entry)
{
    auto model = MLModel::load(entry);
    ++counters().loads;
    return model;
}

// An entry without a record predates the precision choice, one in the full
// TorchScript format the lite one (seconds slower to load, twice the memory):
// both are rebuilt. So is a bfloat16 entry where the runtime has no bfloat16
// kernels (a models folder shared with another machine, oneDNN held below
// AVX-512): it would fail or crawl at its first prediction.
bool current(const fs::path& entry, ComputePrecision precision)
{
    const auto record = MLModel::readCompiledRecord(entry);
    return record && record->compiledFor == precision
        && !(record->precision == ComputePrecision::bfloat16 && MLRuntime::bfloat16KernelsMissing())
        && ModelManifest::read(entry).format == ModelManifest::liteFormat;
}

} // namespace

std::unique_ptr<MLModel> loadCompiled(
    const fs::path& package, const fs::path& cacheDir, ComputePrecision precision, const MLModel::Example& example)
{
    const fs::path entry = entryFor(package, cacheDir);
    std::error_code ignored;
    if (fs::exists(entry, ignored)) {
        try {
            if (current(entry, precision))
                return loadEntry(entry);
        } catch (const std::exception&) {
            // Damaged: rebuilt below like a stale one.
        }
        fs::remove_all(entry, ignored);
    }

    counters().compileThreads = MLRuntime::threads();
    // Compiled next to the package so the move below stays on one volume.
    const fs::path compiled = MLModel::compile(package, package.parent_path(), precision, example);
    ++counters().compiles;
    std::error_code notKept;
    fs::create_directories(cacheDir, notKept);
    if (!notKept) {
        fs::remove_all(entry, ignored);
        fs::rename(compiled, entry, notKept);
    }
    if (!notKept)
        return loadEntry(entry);
    // The cache only saves time: a folder that is not ours to write (another
    // user's service made it first, a full disk) costs a compile next time,
    // never this job.
    ostrelLog("ml: cannot keep the compiled " + package.filename().string() + " in " + cacheDir.string() + " ("
              + notKept.message() + "); running it as just compiled");
    std::unique_ptr<MLModel> model;
    try {
        model = MLModel::load(compiled);
    } catch (...) {
        fs::remove_all(compiled, ignored);
        throw;
    }
    fs::remove_all(compiled, ignored);
    return model;
}

} // namespace ostrel::ml::CompiledModelCache
