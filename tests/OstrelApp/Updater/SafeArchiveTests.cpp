/*
 * Drives SafeArchive::unpackTarXz through a fixture that writes the archive bytes to a file,
 * unpacks them into a freshly emptied folder and returns the error text. The first test checks
 * modes, times and contents on disk. The second feeds hostile entries and expects each to fail,
 * leaving only regular files and folders in the output and nothing beside it. The last two expect
 * errors for count and size limits, for a tar without xz, for junk input and for a pax header cut
 * short.
 */
#include "OstrelApp/Updater/UpdateFixtures.hpp"
#include "OstrelPlatform/Archive/SafeArchive.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/XzStream.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

using test::TarEntry;
using Type = TarEntry::Type;

class SafeArchiveTest : public ::testing::Test {
protected:
    // Unpacks the archive into a fresh folder; the error text, empty on success.
    std::string unpack(const std::string& bytes, SafeArchive::Limits limits = {})
    {
        // Clearing and recreating the output folder on each call keeps a previous case in a loop
        // from leaving files behind, so the recursive scan in the hostile test judges only the
        // latest unpack.
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        // The temporary ofstream is flushed and closed at the end of this statement, before
        // unpackTarXz opens the file.
        std::ofstream(dir_ / "a.tar.xz", std::ios::binary) << bytes;
        try {
            SafeArchive::unpackTarXz(dir_ / "a.tar.xz", dir_ / "out", limits);
            return {};
        } catch (const SafeArchive::Error& e) {
            // Only SafeArchive::Error is caught, so any other exception fails the test; an empty
            // return means the unpack went through.
            return e.what();
        }
    }
    fs::path out() const { return dir_ / "out"; }

    test::TempEnvironment env_;
    fs::path dir_ = env_.root() / "archive";
};

TEST_F(SafeArchiveTest, UnpacksFilesAndFoldersWithSafeModesAndFreshTimes)
{
    const auto error = unpack(test::makeTar({
        {"./", Type::dir, "", 0755},
        {"./bin", Type::dir, "", 0777},
        {"./bin/tool", Type::file, "run", 06777},
        {"share/doc/readme", Type::file, "hello", 0664},
    }));
    ASSERT_EQ(error, "");
    struct stat st {};
    ASSERT_EQ(::stat((out() / "bin/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u); // setuid, setgid, sticky and group/other write dropped
    EXPECT_GT(st.st_mtime, 86400 * 365);  // not the archive's 1970 time
    ASSERT_EQ(::stat((out() / "bin").c_str(), &st), 0);
    // "bin" is stored with 0777 and expected back as 0755, so folders also lose group and other
    // write.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((out() / "share/doc/readme").c_str(), &st), 0);
    // The readme is stored as 0664 and expected as 0644; its folders "share" and "share/doc" have
    // no entries of their own, yet the file must unpack below them.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::ifstream in(out() / "share/doc/readme");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
}

TEST_F(SafeArchiveTest, RefusesHostileEntriesAndWritesNothingOutside)
{
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
    };
    const Case cases[] = {
        {"parent folder", {{"../evil", Type::file, "x"}}},
        {"parent inside", {{"bin/../../evil", Type::file, "x"}}},
        {"absolute", {{"/abs", Type::file, "x"}}},
        {"symlink to /etc", {{"etc", Type::symlink, "/etc"}}},
        {"hard link", {{"a", Type::file, "x"}, {"b", Type::hardlink, "a"}}},
        {"device", {{"null", Type::charDevice, ""}}},
        {"fifo", {{"pipe", Type::fifo, ""}}},
        {"file over a file", {{"a", Type::file, "x"}, {"a", Type::file, "y"}}},
    };
    for (const auto& c : cases) {
        // Every case must fail; the checks that follow look for leftovers beside the output folder
        // and at the filesystem root.
        EXPECT_NE(unpack(test::makeTar(c.entries)), "") << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "evil")) << c.name;
        EXPECT_FALSE(fs::exists("/abs")) << c.name;
        // A symlink, device or fifo left in the output fails the case even when the archive was
        // refused, while regular files written before the bad entry are allowed.
        for (const auto& e : fs::recursive_directory_iterator(out()))
            EXPECT_TRUE(e.is_regular_file() || e.is_directory()) << c.name << ": " << e.path();
    }
}

TEST_F(SafeArchiveTest, EnforcesLimitsAndTheFormat)
{
    std::vector<TarEntry> many;
    for (int i = 0; i < 11; ++i)
        many.push_back({"f" + std::to_string(i), Type::file, "x"});
    // The first Limits field bounds the entry count and is inclusive: 11 entries fail against 10
    // and pass at 11; in the next check, a 2000-byte file fails when the second field is 1000.
    EXPECT_NE(unpack(test::makeTar(many), {10, 1 << 20}), "");
    EXPECT_EQ(unpack(test::makeTar(many), {11, 1 << 20}), "");
    EXPECT_NE(unpack(test::makeTar({{"big", Type::file, std::string(2000, 'x')}}), {10, 1000}), "");
    EXPECT_NE(unpack(test::makeTar({{"a", Type::file, "x"}}, /*xz=*/false)), ""); // tar without xz
    EXPECT_NE(unpack("not an archive at all"), "");
}

// A signed archive may still be cut short or made by hand. A tar stream that
// ends inside a pax header leaves libarchive without an error text.
TEST_F(SafeArchiveTest, AStreamEndingInsideAPaxHeaderIsADamagedArchive)
{
    // A 120-character name component cannot fit the 100-byte ustar name field, so the
    // pax-restricted writer puts a pax extended header first.
    const std::string tar = test::makeTar({{"bin/" + std::string(120, 'x'), Type::file, "hello"}}, /*xz=*/false);
    // Offset 156 is the ustar type flag of the first header; 'x' confirms it is a pax extended
    // header before the stream is cut.
    ASSERT_EQ(tar[156], 'x'); // the stream opens with a pax header
    // Cuts at 512 (right after the first header), 600 (inside the pax data) and 1023 (one byte
    // short of the pax data block's end at 1024) all stop inside the pax header, and each must
    // report exactly "damaged archive".
    for (const size_t cut : {512, 600, 1023})
        EXPECT_EQ(unpack(test::xzCompressed(tar.substr(0, cut))), "damaged archive") << "cut at " << cut;
}

} // namespace
} // namespace ostrel
