// Checking an update: the archive's Ed25519 signature over 100 MB (goal < 1 s)
// and InstallVerifier over a 100 MB version tree (goal < 500 ms). Each sits
// beside a plain SHA-256 pass over the same bytes, the floor of any check.
#include "OstrelApp/Updater/InstallVerifier.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace ostrel;

namespace {

// 100 MiB, 104,857,600 bytes; both the archive and the tree add up to this, so SetBytesProcessed
// matches the bytes each check reads.
constexpr size_t totalBytes = 100u << 20;

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    // Fills 8 bytes per generator draw; a tail shorter than 8 bytes stays zero, and every size
    // used here is a multiple of 8.
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const auto v = rng();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

struct Material {
    // Declared first so the paths below are built from an existing folder.
    test::TempDir dir;
    Ed25519::PrivateKey key = Ed25519::PrivateKey::generate();
    fs::path archive = dir / "update.tar.xz";
    Ed25519::Signature signature{};
    fs::path tree = dir / "version";

    Material()
    {
        // The temporary stream is destroyed at the end of the statement, flushing and closing the
        // file before signFile reads it.
        std::ofstream(archive, std::ios::binary) << randomBytes(totalBytes, 1);
        signature = key.signFile(archive);
        // 100 files of 1 MB besides the two programs, as a real version spreads its bytes.
        fs::create_directories(tree / "bin");
        fs::create_directories(tree / "lib");
        std::ofstream(tree / "bin/Ostrel", std::ios::binary) << randomBytes(1 << 20, 2);
        std::ofstream(tree / "bin/OstrelService", std::ios::binary) << randomBytes(1 << 20, 3);
        // Seeds 10 + i keep each of the 98 files distinct from one another and from the programs;
        // 2 + 98 files of 1 MiB give the 100 MiB of totalBytes.
        for (int i = 0; i < 98; ++i)
            std::ofstream(tree / "lib" / ("part" + std::to_string(i)), std::ios::binary) << randomBytes(1 << 20, 10 + i);
        // Written after every file exists, with the same key whose public half the verifier checks
        // below.
        InstallManifest::write(tree, key, "1.0", 1);
    }
};

Material& material()
{
    // Built once on first use and shared by all four benchmarks, so the 100 MiB of writing and
    // signing stays out of their timings.
    static Material m;
    return m;
}

void BM_ArchiveSignature100MB(benchmark::State& state)
{
    auto& m = material();
    for (auto _ : state)
        if (!Ed25519::verifyFile(m.key.publicKey(), m.archive, m.signature))
            state.SkipWithError("signature did not verify");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(totalBytes));
    state.counters["goal_ms"] = 1000;
}

void BM_ArchiveSha256Floor100MB(benchmark::State& state)
{
    auto& m = material();
    for (auto _ : state)
        benchmark::DoNotOptimize(Sha256::ofFile(m.archive));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(totalBytes));
}

void BM_InstallVerifier100MBTree(benchmark::State& state)
{
    auto& m = material();
    for (auto _ : state)
        if (!InstallVerifier::verify(m.tree, m.key.publicKey()).ok())
            state.SkipWithError("tree did not verify");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(totalBytes));
    state.counters["goal_ms"] = 500;
}

void BM_TreeSha256Floor100MB(benchmark::State& state)
{
    auto& m = material();
    // Hashes every regular file the walk finds, one file at a time, as the floor for the tree
    // check.
    for (auto _ : state)
        for (const auto& e : fs::recursive_directory_iterator(m.tree))
            if (e.is_regular_file())
                benchmark::DoNotOptimize(Sha256::ofFile(e.path()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(totalBytes));
}

} // namespace

BENCHMARK(BM_ArchiveSignature100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveSha256Floor100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallVerifier100MBTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeSha256Floor100MB)->Unit(benchmark::kMillisecond);
