// Names made absolute as the kernel opens them: ".." after a link leaves the
// folder the link leads to, a name that does not exist yet keeps its rest as
// written, and a relative name with no current folder is refused.
#include "OstrelCore/Storage/OpenedPath.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

class OpenedPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(here / "far" / "deep");
        fs::create_directories(here / "lib");
        fs::create_directories(here / "far" / "lib");
        fs::create_directory_symlink(here / "far" / "deep", here / "L");
        fs::create_directory_symlink("far/deep", here / "relative");
        fs::create_directory_symlink(here / "L", here / "chain");
        test::writeFile(here / "far" / "x.wav", "the kernel's x");
        fs::create_symlink(here / "far" / "x.wav", here / "alias.wav");
        fs::create_symlink(here / "nowhere", here / "dangling");
    }

    test::TempDir dir;
    const fs::path here = fs::canonical(dir.path());
};

TEST_F(OpenedPath, NamesWhatTheKernelOpens)
{
    struct Row {
        fs::path name;
        LastName last;
        fs::path opened;
    };
    const std::vector<Row> rows = {
        {here / "L" / ".." / "lib", LastName::followed, here / "far" / "lib"},
        {here / "relative" / ".." / "lib", LastName::followed, here / "far" / "lib"},
        {here / "chain" / ".." / ".." / "lib", LastName::followed, here / "lib"},
        {here / "L" / "." / ".." / "deep" / ".." / "x.wav", LastName::kept, here / "far" / "x.wav"},
        {here / "." / "lib" / "", LastName::followed, here / "lib"},
        {here / "L", LastName::followed, here / "far" / "deep"},
        {here / "L", LastName::kept, here / "L"},
        {here / "alias.wav", LastName::kept, here / "alias.wav"},
        {here / "alias.wav", LastName::followed, here / "far" / "x.wav"},
        // Not there yet: the rest as written, beside the folder the kernel reaches.
        {here / "L" / ".." / "new" / "lib", LastName::followed, here / "far" / "new" / "lib"},
        {here / "gone" / ".." / "x.wav", LastName::kept, here / "gone" / ".." / "x.wav"},
        {here / "dangling" / ".." / "x.wav", LastName::followed, here / "dangling" / ".." / "x.wav"},
        {"/..", LastName::followed, "/"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(openedPath(row.name, row.last), row.opened) << row.name;
        std::error_code error;
        if (fs::exists(row.name, error)) {
            EXPECT_TRUE(fs::equivalent(openedPath(row.name, row.last), row.name)) << row.name;
        }
    }
}

TEST_F(OpenedPath, ARelativeNameIsReadAgainstTheCurrentFolder)
{
    const fs::path before = fs::current_path();
    fs::current_path(here / "L");
    EXPECT_EQ(openedPath(fs::path("..") / "lib"), here / "far" / "lib");
    EXPECT_EQ(openedPath("x.wav", LastName::kept), here / "far" / "deep" / "x.wav");

    // The current folder removed: nothing to read a relative name against.
    fs::create_directories(here / "doomed");
    fs::current_path(here / "doomed");
    fs::remove(here / "doomed");
    EXPECT_THROW(openedPath("x.wav"), std::system_error);
    EXPECT_EQ(openedPath(here / "lib"), here / "lib") << "an absolute name needs no current folder";
    fs::current_path(before);
}

} // namespace
