#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "Support/HeldLibraryScan.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stop_token>
#include <thread>

using namespace ostrel;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

SessionDate at(int64_t epochSeconds) { return SessionDate(seconds(epochSeconds)); }

// Writes a session folder whose meta.json has this hash and creation time.
fs::path session(const fs::path& root, const std::string& name, const std::string& sha, SessionDate created,
                 SessionKind kind = SessionKind::recorded)
{
    SessionMeta m;
    m.id = name;
    m.kind = kind;
    m.createdAt = created;
    m.language = "ru";
    m.source.sha256 = sha;
    m.audio = {"m4a", 2, "L=mic R=system", 48000, 128};
    fs::create_directories(root / name);
    SessionMetaFile::write(root / name, m);
    return root / name;
}

std::vector<std::string> names(const std::vector<SessionRef>& refs)
{
    std::vector<std::string> out;
    for (const auto& r : refs)
        out.push_back(r.folder.filename().string());
    return out;
}

// In name order: a scan adds folders in the order the directory lists them.
std::vector<std::string> sortedNames(const std::vector<SessionRef>& refs)
{
    auto out = names(refs);
    std::sort(out.begin(), out.end());
    return out;
}

// Folder birth times are "now", later than these documents, so ordering follows the documents.
const SessionDate t0 = at(1781013959);

TEST(LibraryIndex, ScanSkipsWhatIsNotASession)
{
    test::TempDir root;
    session(root.path(), "a", "h1", t0);
    session(root.path(), ".hidden", "h1", t0);
    fs::create_directory_symlink(root / "a", root / "link-to-a");
    test::writeFile(root / "plain-file", "x");
    fs::create_directory(root / "no-meta");
    test::writeFile(root / "broken" / "meta.json", "{}");
    fs::create_directories(root / "fifo");
    ASSERT_EQ(::mkfifo((root / "fifo" / "meta.json").c_str(), 0600), 0);
    session(root / "a", "nested", "h1", t0); // deeper folders are not visited

    // Exactly at the bound is indexed, one byte over is not.
    session(root.path(), "exact", "h2", t0);
    std::string bytes = test::readFile(root / "exact" / "meta.json");
    bytes.insert(1, SessionMetaFile::maxBytes - bytes.size(), ' ');
    test::writeFile(root / "exact" / "meta.json", bytes);
    session(root.path(), "over", "h3", t0);
    bytes.insert(1, " ");
    test::writeFile(root / "over" / "meta.json", bytes);

    LibraryIndex index(root.path());
    index.rebuild();
    auto all = names(index.recent(100));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a", "exact"}));
    EXPECT_FALSE(LibraryIndex::boundedMeta(root / "over" / "meta.json"));
    EXPECT_TRUE(LibraryIndex::boundedMeta(root / "exact" / "meta.json"));
}

// One folder indexed as a scan would index it: the same refusals, once only.
TEST(LibraryIndex, AddFolderIndexesWhatAScanWould)
{
    test::TempDir root;
    session(root.path(), "a", "h1", t0, SessionKind::dropped);
    fs::create_directory_symlink(root / "a", root / "link-to-a");
    fs::create_directory(root / "no-meta");
    test::writeFile(root / "broken" / "meta.json", "{}");
    LibraryIndex index(root.path());
    for (const char* refused : {"link-to-a", "no-meta", "broken", "missing"})
        EXPECT_FALSE(index.addFolder(root / refused)) << refused;
    EXPECT_TRUE(index.recent(10).empty());
    EXPECT_TRUE(index.addFolder(root / "a"));
    EXPECT_TRUE(index.addFolder(root / "a"));
    const auto found = index.lookup("h1");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, SessionKind::dropped);
    EXPECT_EQ(found[0].createdAt, t0);
}

TEST(LibraryIndex, RecentOrdersNewestFirstAndKeepsAddOrderForTies)
{
    test::TempDir root;
    LibraryIndex index(root.path());
    index.add({root / "old", "h", t0, SessionKind::recorded});
    index.add({root / "tie-first", "h", t0 + hours(1), SessionKind::recorded});
    index.add({root / "newest", "h", t0 + hours(2), SessionKind::dropped});
    index.add({root / "tie-second", "h", t0 + hours(1), SessionKind::recorded});
    index.add({root / "old", "other-hash", t0 + hours(9), SessionKind::recorded}); // already indexed

    EXPECT_EQ(names(index.recent(10)), (std::vector<std::string>{"newest", "tie-first", "tie-second", "old"}));
    EXPECT_EQ(names(index.recent(2)), (std::vector<std::string>{"newest", "tie-first"}));
    EXPECT_TRUE(index.recent(0).empty());
    EXPECT_TRUE(index.lookup("other-hash").empty());
}

TEST(LibraryIndex, LookupVerifiesAndPrunes)
{
    test::TempDir root;
    const auto a = session(root.path(), "a", "same", t0);
    const auto b = session(root.path(), "b", "same", t0 + minutes(1));
    session(root.path(), "c", "other", t0 + minutes(2));
    LibraryIndex index(root.path());
    index.rebuild();
    EXPECT_EQ(index.lookup("same").size(), 2u);
    EXPECT_TRUE(index.lookup("unknown").empty());

    fs::remove_all(b);
    EXPECT_EQ(names(index.recent(10)).size(), 3u) << "recent lists it until a lookup or rescan";
    EXPECT_EQ(names(index.lookup("same")), (std::vector<std::string>{"a"}));
    EXPECT_EQ(names(index.recent(10)), (std::vector<std::string>{"c", "a"}));

    // A document edited to carry another hash still verifies under the indexed one.
    SessionMetaFile::update(a, [](SessionMeta& m) { m.source.sha256 = "edited"; });
    EXPECT_EQ(names(index.lookup("same")), (std::vector<std::string>{"a"}));

    fs::remove_all(a);
    EXPECT_TRUE(index.lookup("same").empty());
    EXPECT_EQ(names(index.recent(10)), (std::vector<std::string>{"c"}));
}

TEST(LibraryIndex, SetRootEmptiesUntilRebuild)
{
    test::TempDir one, two;
    session(one.path(), "x", "h", t0);
    session(two.path(), "y", "h", t0);
    LibraryIndex index(one.path());
    index.rebuild();
    index.setRoot(two.path());
    EXPECT_TRUE(index.recent(10).empty());
    index.rebuild();
    EXPECT_EQ(names(index.recent(10)), (std::vector<std::string>{"y"}));
    LibraryIndex missing(two / "nope");
    missing.rebuild();
    EXPECT_TRUE(missing.recent(10).empty());
}

TEST(LibraryIndex, CreationTimeIsClampedToAKnownEarlierBirthTime)
{
    const SessionDate ten = at(1781013600);
    EXPECT_EQ(LibraryIndex::clampCreatedAt(ten, ten - minutes(2)), ten - minutes(2));
    EXPECT_EQ(LibraryIndex::clampCreatedAt(ten, ten + minutes(5)), ten);
    EXPECT_EQ(LibraryIndex::clampCreatedAt(ten, std::nullopt), ten);

    // statx's answer: no btime in the mask, or a btime of 0, is unknown (not 1970).
    EXPECT_FALSE(FileIO::birthTimeFrom(false, 1781013600, 0));
    EXPECT_FALSE(FileIO::birthTimeFrom(true, 0, 0));
    EXPECT_EQ(FileIO::birthTimeFrom(true, 1781013600, 5), ten + nanoseconds(5));

    // A real folder: its birth time (when the file system records one) is now,
    // so a document dated in the future is clamped to about now.
    test::TempDir root;
    const auto future = system_clock::now() + hours(24 * 365);
    session(root.path(), "future", "h", future);
    LibraryIndex index(root.path());
    index.rebuild();
    const auto refs = index.recent(1);
    ASSERT_EQ(refs.size(), 1u);
    if (FileIO::birthTime(root / "future"))
        EXPECT_LT(refs[0].createdAt, future);
    else
        EXPECT_EQ(refs[0].createdAt, time_point_cast<seconds>(future));
}

// Imports (folder written, then added) from one thread, lookups from another,
// while rescans run: no import is lost whether or not a scan saw its folder.
TEST(LibraryIndex, CallsFromManyThreadsDuringRescans)
{
    test::TempDir root;
    for (int i = 0; i < 20; ++i)
        session(root.path(), "s" + std::to_string(i), "h" + std::to_string(i % 3), t0 + minutes(i));
    LibraryIndex index(root.path());
    {
        std::jthread scanner([&] {
            for (int i = 0; i < 20; ++i)
                index.rebuild();
        });
        std::jthread adder([&] {
            for (int i = 0; i < 50; ++i) {
                const auto folder = session(root.path(), "added" + std::to_string(i), "added", t0, SessionKind::dropped);
                index.add({folder, "added", t0, SessionKind::dropped});
            }
        });
        std::jthread reader([&] {
            for (int i = 0; i < 50; ++i) {
                index.lookup("h1");
                index.recent(10);
            }
        });
    }
    const auto all = index.recent(1000);
    EXPECT_EQ(all.size(), 70u);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const SessionRef& r) { return r.sha256 == "added"; }), 50);
}

// Every finished job rescans the library while imports ask it for
// duplicates: mid-scan, the index is the previous one whole, and the new one
// lands whole.
TEST(LibraryIndex, CallsDuringAScanSeeThePreviousIndexWhole)
{
    test::TempDir root;
    for (int i = 0; i < 6; ++i)
        session(root.path(), "s" + std::to_string(i), "h" + std::to_string(i % 2), t0 + minutes(i));
    test::HeldLibraryScan held;
    const auto index = std::make_shared<LibraryIndex>(root.path(), held.listing());
    index->rebuild();
    fs::remove_all(root / "s5");
    session(root.path(), "new", "h0", t0 + minutes(9));

    held.start(index);
    EXPECT_EQ(sortedNames(index->lookup("h0")), (std::vector<std::string>{"s0", "s2", "s4"}));
    // s5 is gone from the disk but not yet from the index: the old one, whole.
    EXPECT_EQ(names(index->recent(100)), (std::vector<std::string>{"s5", "s4", "s3", "s2", "s1", "s0"}));
    const auto imported = session(root.path(), "imported", "h2", t0 + minutes(10), SessionKind::dropped);
    index->add({imported, "h2", t0 + minutes(10), SessionKind::dropped});
    EXPECT_EQ(names(index->lookup("h2")), (std::vector<std::string>{"imported"}));
    held.finish();

    EXPECT_EQ(names(index->recent(100)), (std::vector<std::string>{"imported", "new", "s4", "s3", "s2", "s1", "s0"}));
    EXPECT_EQ(sortedNames(index->lookup("h0")), (std::vector<std::string>{"new", "s0", "s2", "s4"}));
}

// The owner quits in the middle of a scan of a slow library: the scan ends
// before its next folder's reads and the index stays the previous one (with
// what was added meanwhile); every later scan ends at once.
TEST(LibraryIndex, AStopEndsAScanAndKeepsThePreviousIndex)
{
    test::TempDir root;
    for (int i = 0; i < 3; ++i)
        session(root.path(), "s" + std::to_string(i), "h", t0 + minutes(i));
    test::HeldLibraryScan held;
    std::stop_source quitting;
    const auto index = std::make_shared<LibraryIndex>(root.path(), held.listing(), quitting.get_token());
    ASSERT_TRUE(index->rebuild());
    session(root.path(), "new", "h", t0 + minutes(9));

    held.start(index);
    const auto imported = session(root.path(), "imported", "h2", t0 + minutes(10), SessionKind::dropped);
    index->add({imported, "h2", t0 + minutes(10), SessionKind::dropped});
    quitting.request_stop();
    held.finish();
    EXPECT_EQ(names(index->recent(100)), (std::vector<std::string>{"imported", "s2", "s1", "s0"}));

    EXPECT_FALSE(index->rebuild());
    EXPECT_EQ(names(index->recent(100)), (std::vector<std::string>{"imported", "s2", "s1", "s0"}));
}

} // namespace
