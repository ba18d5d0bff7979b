/*
 * Checks Sha256's file, descriptor and incremental entry points. File hashes are compared with a
 * fixed digest and with the sha256sum tool on a random file of just over 3 MiB. Unreadable paths
 * must give no digest. Text fed in five-byte pieces must hash like a single update. ofDescriptor
 * must hash only up to the bound it is given.
 */
#include "OstrelCore/Storage/UniqueFd.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <fcntl.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Runs the sha256sum tool on the file and keeps the first 64 characters of its output, the hex
// digest that comes before the file name.
std::string sha256sum(const fs::path& file)
{
    std::string out;
    FILE* pipe = popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out.substr(0, 64);
}

TEST(Sha256, MatchesSha256sum)
{
    test::TempDir tmp;
    test::writeFile(tmp / "empty", "");
    EXPECT_EQ(Sha256::ofFile(tmp / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 3 MiB and 17 bytes of seeded random data: the digest is the same on every run, and the
    // length is not a whole number of MiB.
    std::string large(3 * (1 << 20) + 17, '\0'); // crosses chunk boundaries
    std::mt19937 random(7);
    for (char& c : large)
        c = char(random());
    test::writeFile(tmp / "large", large);
    EXPECT_EQ(Sha256::ofFile(tmp / "large"), sha256sum(tmp / "large"));
}

TEST(Sha256, NothingForWhatCannotBeRead)
{
    test::TempDir tmp;
    // ofFile gives an empty result rather than throwing, for a missing file and for a folder
    // alike.
    EXPECT_FALSE(Sha256::ofFile(tmp / "missing"));
    EXPECT_FALSE(Sha256::ofFile(tmp.path())) << "a folder";
}

TEST(Sha256, PiecesHashAsTheWhole)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    Sha256 whole;
    whole.update(text.data(), text.size());
    Sha256 pieces;
    for (size_t at = 0; at < text.size(); at += 5)
        pieces.update(text.data() + at, std::min<size_t>(5, text.size() - at));
    const auto expected = "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";
    EXPECT_EQ(whole.finish(), expected);
    EXPECT_EQ(pieces.finish(), expected);
}

// Never past the bound: the importer passes the size it checked, so a file
// that grows meanwhile (or a file of the kernel's, which reports 0 bytes and
// serves without end) is read no further.
TEST(Sha256, DescriptorIsReadNoFurtherThanTheBound)
{
    test::TempDir tmp;
    test::writeFile(tmp / "digits", "0123456789");
    struct Case {
        std::uint64_t bound;
        std::string hashed;
    };
    // Bounds below, equal to and above the file's 10 bytes. The digest must cover the smaller of
    // the bound and 10 bytes, and a bound of 0 hashes nothing.
    for (const Case& c : std::vector<Case>{{4, "0123"}, {0, ""}, {10, "0123456789"}, {1000, "0123456789"}}) {
        SCOPED_TRACE(c.bound);
        const UniqueFd fd(::open((tmp / "digits").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        Sha256 expected;
        expected.update(c.hashed.data(), c.hashed.size());
        EXPECT_EQ(Sha256::ofDescriptor(fd.get(), {}, c.bound), expected.finish());
    }
}

} // namespace
