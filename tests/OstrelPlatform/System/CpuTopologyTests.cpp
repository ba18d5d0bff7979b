#include "OstrelPlatform/System/CpuTopology.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel {
namespace {

using test::TempDir;

void cpu(const TempDir& dir, int n, const char* package, const char* core)
{
    const auto topology = dir.path() / ("cpu" + std::to_string(n)) / "topology";
    test::writeFile(topology / "physical_package_id", package);
    test::writeFile(topology / "core_id", core);
}

// Eight CPUs: two packages of two cores with two hyperthreads each; cpu8 has
// no topology (counted as a core of its own); cpu9 has garbage.
TEST(CpuTopology, CountsPhysicalCoresOfTheAllowedCpus)
{
    TempDir dir;
    cpu(dir, 0, "0\n", "0\n");
    cpu(dir, 1, "0\n", "1\n");
    cpu(dir, 2, "1\n", "0\n");
    cpu(dir, 3, "1\n", "1\n");
    cpu(dir, 4, "0\n", "0\n");
    cpu(dir, 5, "0\n", "1\n");
    cpu(dir, 6, "1\n", "0\n");
    cpu(dir, 7, "1\n", "1\n");
    cpu(dir, 9, "x\n", "\n");
    const struct {
        std::set<int> allowed;
        int cores;
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, 4},
        {{0, 4}, 1},      // siblings of one core
        {{0, 2}, 2},      // the same core id in two packages
        {{0, 1, 4, 5}, 2},
        {{0, 8}, 2},      // no topology: a core of its own
        {{9}, 1},         // unreadable numbers likewise
        {{}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CpuTopology::physicalCores(c.allowed, dir.path()), c.cores) << c.allowed.size();
}

TEST(CpuTopology, UsableCoresAreWithinTheMachine)
{
    const int cores = CpuTopology::usableCores();
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, int(std::max(1u, std::thread::hardware_concurrency())));
}

} // namespace
} // namespace ostrel
