#include "OstrelPlatform/System/CgroupFolders.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// v2 gives its folder below the root and below "unified" (a hybrid layout);
// v1 only the controller asked for, below its own hierarchy; a path that
// climbs out is left out.
TEST(CgroupFolders, EachHierarchyOfTheControllerWithItsRoot)
{
    const std::string text = "12:pids:/user.slice/app.service\n"
                             "4:memory,cpu:/m\n"
                             "1:name=systemd:/x\n"
                             "0::/user.slice/app.service\n"
                             "3:pids:/../escape\n"
                             "garbage\n";
    const auto pids = CgroupFolders::of(text, "/cg", "pids");
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_EQ(pids[0].folder, fs::path("/cg/pids/user.slice/app.service"));
    EXPECT_EQ(pids[0].root, fs::path("/cg/pids"));
    EXPECT_TRUE(pids[0].v1);
    EXPECT_EQ(pids[1].folder, fs::path("/cg/user.slice/app.service"));
    EXPECT_EQ(pids[1].root, fs::path("/cg"));
    EXPECT_FALSE(pids[1].v1);
    EXPECT_EQ(pids[2].folder, fs::path("/cg/unified/user.slice/app.service"));
    const auto memory = CgroupFolders::of(text, "/cg", "memory");
    ASSERT_EQ(memory.size(), 3u);
    EXPECT_EQ(memory[0].folder, fs::path("/cg/memory/m"));
    EXPECT_TRUE(CgroupFolders::of("", "/cg", "pids").empty());
}

TEST(CgroupFolders, UpToTheRootNearestFirst)
{
    EXPECT_EQ(CgroupFolders::upToRoot("/cg/a/b", "/cg"),
              (std::vector<fs::path>{"/cg/a/b", "/cg/a", "/cg"}));
    EXPECT_EQ(CgroupFolders::upToRoot("/cg", "/cg"), (std::vector<fs::path>{"/cg"}));
    EXPECT_EQ(CgroupFolders::upToRoot("/other/a", "/cg"), (std::vector<fs::path>{"/other/a", "/other"}));
}

} // namespace
} // namespace ostrel
