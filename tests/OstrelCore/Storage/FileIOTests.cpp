#include "OstrelCore/Storage/FileIO.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

TEST(FileIO, ReadBoundedAcceptsRegularFilesUpToTheBound)
{
    test::TempDir dir;
    test::writeFile(dir / "exact", std::string(1000, 'a'));
    test::writeFile(dir / "over", std::string(1001, 'a'));
    test::writeFile(dir / "empty", "");
    fs::create_symlink(dir / "exact", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    EXPECT_EQ(FileIO::readBounded(dir / "exact", 1000), std::string(1000, 'a'));
    EXPECT_EQ(FileIO::readBounded(dir / "link", 1000), std::string(1000, 'a'));
    EXPECT_EQ(FileIO::readBounded(dir / "empty", 1000), "");
    EXPECT_FALSE(FileIO::readBounded(dir / "over", 1000));
    EXPECT_FALSE(FileIO::readBounded(dir / "fifo", 1000)) << "a FIFO answers nothing and does not block";
    EXPECT_FALSE(FileIO::readBounded(dir / "folder", 1000));
    EXPECT_FALSE(FileIO::readBounded(dir / "missing", 1000));
    EXPECT_FALSE(FileIO::readBounded("/dev/zero", 1000));
}

TEST(FileIO, WriteAtomicallyReplacesWithOwnerOnlyModeAndLeavesNoTemporary)
{
    test::TempDir dir;
    test::writeFile(dir / "doc.json", "old");
    FileIO::writeAtomically(dir / "doc.json", "new contents");
    EXPECT_EQ(test::readFile(dir / "doc.json"), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "doc.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    EXPECT_THROW(FileIO::writeAtomically(dir / "missing-folder" / "doc.json", "x"), std::system_error);
}

} // namespace
