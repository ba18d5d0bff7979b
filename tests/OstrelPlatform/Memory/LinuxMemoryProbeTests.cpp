/*
 * Checks the Linux memory probe against files written into a temporary folder that take the place
 * of /proc and the cgroup tree, so every reading is fixed by the test. A snapshot combines meminfo
 * (total and available), the pressure file (a level), the process's cgroup membership with the
 * limit, usage and stat files under the cgroup root (headroom that can lower available), and statm
 * (resident pages times page size). The parsing helpers parsePressure, meminfoField and
 * cgroupHeadroom are also tested on their own. Missing or malformed sources must give the default
 * snapshot's unknown values, and one test reads the real machine with loose bounds.
 */
#include "OstrelPlatform/Memory/LinuxMemoryProbe.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Joins the name to OSTREL_SOURCE_DIR rather than to the working directory, so the recorded files
// are found wherever the tests run from.
std::string fixture(const std::string& name)
{
    return test::readFile(fs::path(OSTREL_SOURCE_DIR) / "tests/OstrelPlatform/Memory/fixtures" / name);
}

// A fake /proc and /sys/fs/cgroup inside a temporary folder.
struct FakeSystem {
    test::TempDir dir;
    // Nothing is created here: each test writes only the files it needs, so every other source
    // stays missing and unreadable.
    LinuxMemoryProbe::Sources sources{dir / "meminfo", dir / "pressure", dir / "cgroup", dir / "sys", dir / "statm"};
};

TEST(LinuxMemoryProbe, RecordedSnapshot)
{
    FakeSystem sys;
    test::writeFile(sys.sources.meminfo, fixture("meminfo.txt"));
    test::writeFile(sys.sources.pressure, fixture("pressure-idle.txt"));
    test::writeFile(sys.sources.selfCgroup, fixture("cgroup-v2.txt"));
    // The second statm field, 25, is the resident page count, so the footprint expected below is
    // 25 times the page size.
    test::writeFile(sys.sources.selfStatm, "100 25 3 1 0 20 0\n");
    const MemorySnapshot s = LinuxMemoryProbe::snapshot(sys.sources);
    EXPECT_EQ(s.pressure, MemoryPressure::normal);
    // meminfo gives kB, so the expected bytes are the fixture's kB values times 1024.
    EXPECT_EQ(s.availableBytes, 22683192ull * 1024);
    EXPECT_EQ(s.totalBytes, 24682196ull * 1024);
    EXPECT_EQ(s.footprintBytes, 25ull * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

TEST(LinuxMemoryProbe, UnreadableSourcesGiveTheUnknownValues)
{
    FakeSystem sys;
    // With every source missing, the snapshot equals the default one; the next line pins that
    // default's available bytes to UINT64_MAX, the unknown value.
    EXPECT_EQ(LinuxMemoryProbe::snapshot(sys.sources), MemorySnapshot{});
    EXPECT_EQ(MemorySnapshot{}.availableBytes, UINT64_MAX);
    // A MemAvailable that is not a number leaves available unknown, even though MemTotal parses.
    test::writeFile(sys.sources.meminfo, "MemTotal: 1000 kB\nMemAvailable: lots\n");
    EXPECT_EQ(LinuxMemoryProbe::snapshot(sys.sources).availableBytes, UINT64_MAX);
}

TEST(LinuxMemoryProbe, Pressure)
{
    struct Row {
        std::string text;
        MemoryPressure expected;
    };
    // The levels follow the avg10 figures: 9.99 on both lines stays normal, while a "some" of
    // exactly 10.00 is a warning, so 10 is the inclusive bound. Empty or unparsable text falls
    // back to normal.
    const Row rows[] = {
        {fixture("pressure-idle.txt"), MemoryPressure::normal},
        {fixture("pressure-some.txt"), MemoryPressure::warning},
        {fixture("pressure-full.txt"), MemoryPressure::critical},
        {"some avg10=9.99 avg60=0 avg300=0 total=0\nfull avg10=9.99 avg60=0 avg300=0 total=0\n", MemoryPressure::normal},
        {"some avg10=10.00 avg60=0 avg300=0 total=0\n", MemoryPressure::warning},
        {"", MemoryPressure::normal},
        {"garbage\nfull avg10=x\n", MemoryPressure::normal},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LinuxMemoryProbe::parsePressure(row.text), row.expected) << row.text;
}

TEST(LinuxMemoryProbe, CgroupLimitCapsAvailable)
{
    FakeSystem sys;
    test::writeFile(sys.sources.meminfo, fixture("meminfo.txt"));
    // v2: the tightest of the cgroup and its ancestors wins; "max" means no limit.
    test::writeFile(sys.sources.selfCgroup, fixture("cgroup-v2.txt"));
    // The leaf folder named by the v2 membership fixture; limits and usage are written for it and
    // for its two ancestors.
    const fs::path leaf = sys.sources.cgroupRoot / "user.slice/user-1000.slice/session-2.scope";
    test::writeFile(leaf / "memory.max", "max\n");
    test::writeFile(leaf / "memory.current", "100\n");
    test::writeFile(leaf.parent_path() / "memory.max", "3000000000\n");
    test::writeFile(leaf.parent_path() / "memory.current", "1000000000\n");
    test::writeFile(leaf.parent_path().parent_path() / "memory.max", "9000000000\n");
    test::writeFile(leaf.parent_path().parent_path() / "memory.current", "1000000000\n");
    // Headroom is the smallest limit minus usage along the chain. The leaf has no limit, the
    // parent gives 3,000,000,000 − 1,000,000,000 = 2,000,000,000 and the grandparent 9,000,000,000
    // − 1,000,000,000 = 8,000,000,000, so the parent wins.
    EXPECT_EQ(LinuxMemoryProbe::cgroupHeadroom(sys.sources), 2'000'000'000u);
    // meminfo.txt's available memory (about 23 GB once its kB are multiplied by 1024) is larger,
    // so the snapshot reports the cgroup headroom.
    EXPECT_EQ(LinuxMemoryProbe::snapshot(sys.sources).availableBytes, 2'000'000'000u);

    // Usage above the limit leaves no headroom.
    test::writeFile(leaf.parent_path() / "memory.current", "4000000000\n");
    // A usage of 4,000,000,000 over the 3,000,000,000 limit clamps to zero instead of wrapping the
    // unsigned subtraction.
    EXPECT_EQ(LinuxMemoryProbe::snapshot(sys.sources).availableBytes, 0u);

    // v1 (hybrid layout, as recorded on a build machine): memory controller line.
    FakeSystem v1;
    test::writeFile(v1.sources.selfCgroup, fixture("cgroup-v1-hybrid.txt"));
    const fs::path memory = v1.sources.cgroupRoot / "memory" / "process_api/5109324c250dfcb3d6fd1b3e16ff8515";
    test::writeFile(memory / "memory.limit_in_bytes", "9223372036854771712\n"); // unlimited
    test::writeFile(memory / "memory.usage_in_bytes", "923176960\n");
    // A v1 limit this large counts as no limit, so cgroupHeadroom gives no value rather than limit
    // minus usage.
    EXPECT_FALSE(LinuxMemoryProbe::cgroupHeadroom(v1.sources));
    test::writeFile(memory / "memory.limit_in_bytes", "2000000000\n");
    EXPECT_EQ(LinuxMemoryProbe::cgroupHeadroom(v1.sources), 2'000'000'000u - 923176960u);
    // A cgroup limit larger than MemAvailable changes nothing.
    test::writeFile(v1.sources.meminfo, "MemTotal: 4000 kB\nMemAvailable: 1000 kB\n");
    // MemAvailable of 1000 kB is 1,024,000 bytes, which is below the headroom of 2,000,000,000 −
    // 923,176,960 = 1,076,823,040, so the smaller value wins.
    EXPECT_EQ(LinuxMemoryProbe::snapshot(v1.sources).availableBytes, 1024000u);
}

// Usage counts the file cache; what of it is inactive (a model file read
// once) the kernel reclaims under the limit, so it is room, as MemAvailable
// counts it on the machine. Active cache stays counted.
TEST(LinuxMemoryProbe, CgroupHeadroomLeavesOutInactiveFileCache)
{
    FakeSystem v2;
    test::writeFile(v2.sources.selfCgroup, fixture("cgroup-v2.txt"));
    const fs::path leaf = v2.sources.cgroupRoot / "user.slice/user-1000.slice/session-2.scope";
    test::writeFile(leaf / "memory.max", "3000000000\n");
    test::writeFile(leaf / "memory.current", "2800000000\n");
    test::writeFile(leaf / "memory.stat", "anon 1500000000\nfile 1300000000\nactive_file 300000000\n"
                                          "inactive_file 1000000000\nactive_anon 0\n");
    // 3,000,000,000 − (2,800,000,000 − 1,000,000,000 inactive_file) = 1,200,000,000; active_file
    // stays counted in usage.
    EXPECT_EQ(LinuxMemoryProbe::cgroupHeadroom(v2.sources), 1'200'000'000u);
    // More inactive cache than usage (readings a moment apart): all is room.
    test::writeFile(leaf / "memory.stat", "inactive_file 2900000000\n");
    // Inactive cache of 2,900,000,000 exceeds the usage of 2,800,000,000, so usage clamps at zero
    // and the whole 3,000,000,000 limit is headroom.
    EXPECT_EQ(LinuxMemoryProbe::cgroupHeadroom(v2.sources), 3'000'000'000u);
    // No readable statistics: usage as it is.
    test::writeFile(leaf / "memory.stat", "inactive_file lots\n");
    // An unparsable stat leaves usage unreduced: 3,000,000,000 − 2,800,000,000.
    EXPECT_EQ(LinuxMemoryProbe::cgroupHeadroom(v2.sources), 200'000'000u);

    // v1 counts the hierarchy's cache in "total_inactive_file", its own in "inactive_file".
    FakeSystem v1;
    test::writeFile(v1.sources.selfCgroup, fixture("cgroup-v1-hybrid.txt"));
    test::writeFile(v1.sources.meminfo, "MemTotal: 16000000 kB\nMemAvailable: 15000000 kB\n");
    const fs::path memory = v1.sources.cgroupRoot / "memory" / "process_api/5109324c250dfcb3d6fd1b3e16ff8515";
    test::writeFile(memory / "memory.limit_in_bytes", "3221225472\n");
    test::writeFile(memory / "memory.usage_in_bytes", "3000000000\n");
    test::writeFile(memory / "memory.stat", "cache 1400000000\ninactive_file 100\ntotal_cache 1400000000\n"
                                            "total_inactive_file 900000000\n");
    // The hierarchy's total_inactive_file (900,000,000) is used, not inactive_file (100). Usage
    // becomes 3,000,000,000 − 900,000,000 = 2,100,000,000, leaving 1,121,225,472, which is below
    // MemAvailable's 15,360,000,000 bytes.
    EXPECT_EQ(LinuxMemoryProbe::snapshot(v1.sources).availableBytes, 3'221'225'472u - 2'100'000'000u);
}

TEST(LinuxMemoryProbe, MeminfoFields)
{
    const std::string text = "MemTotal:       1000 kB\nMemAvailableX:  5 kB\nMemAvailable:   200 kB\nHugePages_Total: 7\n";
    // Field names must match whole, so MemAvailableX is skipped. A kB suffix multiplies by 1024
    // (200 becomes 204,800), a bare count such as HugePages_Total stays unscaled, and a prefix
    // such as "Mem" matches nothing.
    EXPECT_EQ(LinuxMemoryProbe::meminfoField(text, "MemAvailable"), 204800u);
    EXPECT_EQ(LinuxMemoryProbe::meminfoField(text, "MemTotal"), 1024000u);
    EXPECT_EQ(LinuxMemoryProbe::meminfoField(text, "HugePages_Total"), 7u);
    EXPECT_FALSE(LinuxMemoryProbe::meminfoField(text, "Mem"));
}

TEST(LinuxMemoryProbe, RealMachine)
{
    // Reads the live /proc and cgroup files; on an unknown machine only loose bounds can be
    // checked.
    const MemorySnapshot s = LinuxMemoryProbe::snapshot();
    EXPECT_GT(s.totalBytes, 0u);
    EXPECT_GT(s.footprintBytes, 0u);
    EXPECT_LE(s.availableBytes, s.totalBytes);
}

} // namespace
