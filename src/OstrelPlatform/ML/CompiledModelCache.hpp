// Loads a model package through its compiled form cached beside it:
// "<cache>/<package name>.mlmodelc". Only the first load of a package
// compiles; a cache entry that no longer loads, or that was compiled for
// another precision than the one wanted now (another CPU, another setting),
// is deleted and rebuilt. A compiled form the cache cannot take (its folder
// cannot be made or written) is loaded as it is, logged, and not kept.
#pragma once

#include "OstrelPlatform/ML/MLModel.hpp"

#include <atomic>
#include <filesystem>
#include <memory>

namespace ostrel::ml::CompiledModelCache {

std::filesystem::path entryFor(const std::filesystem::path& package, const std::filesystem::path& cacheDir);

// Runtime errors are thrown unchanged (MLError); the cache's own failures are not errors.
// A compilation's trial prediction runs on `example` (MLModel::compile).
std::unique_ptr<MLModel> loadCompiled(const std::filesystem::path& package, const std::filesystem::path& cacheDir,
    ComputePrecision precision = Precision::chosen(), const MLModel::Example& example = {});

// Process-wide counts of compilations and of loads from the cache, and the
// team the last compilation started on, for tests and diagnostics.
struct Counters {
    std::atomic<int> compiles{0};
    std::atomic<int> loads{0};
    std::atomic<int> compileThreads{0};
};
Counters& counters();

} // namespace ostrel::ml::CompiledModelCache
