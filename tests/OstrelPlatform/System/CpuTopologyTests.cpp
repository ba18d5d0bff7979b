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

TEST(CpuTopology, QuotaTextsGiveCores)
{
    EXPECT_EQ(CpuTopology::quotaOfCpuMax("200000 100000\n"), 2.0);
    EXPECT_EQ(CpuTopology::quotaOfCpuMax("50000 100000"), 0.5);
    const char* none[] = {"max 100000\n", "", "100000", "x 100000", "100000 0", "-1 100000", "100000 100000 7"};
    for (const char* text : none)
        EXPECT_EQ(CpuTopology::quotaOfCpuMax(text), std::nullopt) << text;
    EXPECT_EQ(CpuTopology::quotaOfCfs("150000\n", "100000\n"), 1.5);
    EXPECT_EQ(CpuTopology::quotaOfCfs("-1\n", "100000\n"), std::nullopt);
}

// A quota binds from any cgroup above the process's: the tightest wins, in
// both hierarchy layouts.
TEST(CpuTopology, TheTightestQuotaOnTheWayUpBinds)
{
    TempDir dir;
    const auto root = dir.path() / "v2";
    test::writeFile(root / "cpu.max", "max 100000\n");
    test::writeFile(root / "user.slice" / "cpu.max", "300000 100000\n");
    test::writeFile(root / "user.slice" / "app" / "cpu.max", "max 100000\n");
    test::writeFile(root / "user.slice" / "app" / "job" / "cpu.max", "400000 100000\n");
    const auto v1 = dir.path() / "v1";
    test::writeFile(v1 / "cpu.cfs_quota_us", "-1\n");
    test::writeFile(v1 / "cpu.cfs_period_us", "100000\n");
    test::writeFile(v1 / "box" / "cpu.cfs_quota_us", "250000\n");
    test::writeFile(v1 / "box" / "cpu.cfs_period_us", "100000\n");
    const auto v2At = [&](const char* path) { return CgroupFolders::Hierarchy{root / path, root, false}; };
    EXPECT_EQ(CpuTopology::quotaCores({v2At("user.slice/app/job")}), 3.0);
    EXPECT_EQ(CpuTopology::quotaCores({v2At("")}), std::nullopt);
    EXPECT_EQ(CpuTopology::quotaCores({{v1 / "box", v1, true}}), 2.5);
    EXPECT_EQ(CpuTopology::quotaCores({v2At("user.slice/app/job"), {v1 / "box", v1, true}}), 2.5);
    EXPECT_EQ(CpuTopology::quotaCores({}), std::nullopt);
}

TEST(CpuTopology, UsableCoresAreWithinTheMachine)
{
    const int cores = CpuTopology::usableCores();
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, int(std::max(1u, std::thread::hardware_concurrency())));
}

} // namespace
} // namespace ostrel
