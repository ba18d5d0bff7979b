// The record of files a launch hands to the running instance: entries kept
// and taken off under the lock, what a damaged file gives, the owner's side
// (each entry taken on once per run, taken off once its file is settled) and
// the launch's (kept before the call, taken back on a refusal, and where the
// files went).
#include "Support/TempEnvironment.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/HandoverInbox.hpp"
#include "OstrelApp/HandoverLaunch.hpp"
#include "OstrelApp/HandoverRecord.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// "Звонок" in cp1251: a name whose bytes are not UTF-8.
const std::string kCp1251 = "\xC7\xE2\xEE\xED\xEE\xEA";

class HandoverRecordTest : public ::testing::Test {
protected:
    std::vector<fs::path> filesIn(const std::vector<HandoverRecord::Entry>& entries) const
    {
        std::vector<fs::path> files;
        for (const auto& e : entries)
            files.push_back(e.file);
        return files;
    }

    test::TempEnvironment env;
    const fs::path file = env.root() / "state" / "ostrel" / "handover.json";
    const HandoverRecord record{file};
};

TEST_F(HandoverRecordTest, EntriesAreKeptPrivatelyAndTakenOffByTheirIds)
{
    const std::vector<fs::path> files{"/home/u/Team Call #2.wav", "/home/u/" + kCp1251 + ".mp3", "/a/b%c?.ogg"};
    const auto ids = record.add(files);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
    EXPECT_EQ(test::fileMode(file), 0600u);
    EXPECT_EQ(test::fileMode(file.parent_path()), 0700u);
    EXPECT_EQ(filesIn(record.entries()), files);
    EXPECT_EQ(record.entries()[1].id, ids[1]);
    // The bytes go as they are, encoded: the file is plain ASCII.
    const std::string text = test::readFile(file);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; })) << text;

    record.takeOff({ids[0], ids[2], "no-such-id"});
    EXPECT_EQ(filesIn(record.entries()), std::vector<fs::path>{files[1]});
    record.takeOff({ids[1]});
    EXPECT_FALSE(fs::exists(file)) << "an empty record goes";
    record.takeOff({ids[1]}); // nothing there: nothing to do
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(HandoverRecordTest, APathThatIsNotAbsoluteGetsNoEntry)
{
    EXPECT_EQ(record.add({"", "relative.wav"}), (std::vector<std::string>{"", ""}));
    EXPECT_FALSE(fs::exists(file)) << "nothing to keep, nothing written";
    const auto ids = record.add({"", "/x.wav"});
    EXPECT_TRUE(ids[0].empty());
    EXPECT_FALSE(ids[1].empty());
    EXPECT_EQ(filesIn(record.entries()), std::vector<fs::path>{"/x.wav"});
}

// Launches started together (a file manager opening several files, one
// process each) and the owner taking entries off meanwhile: no writer loses
// another's entries.
TEST_F(HandoverRecordTest, ConcurrentWritersLoseNoEntry)
{
    constexpr int writers = 8;
    constexpr int filesEach = 12;
    std::vector<std::vector<std::string>> kept(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            // Each with its own handle, as each launch has; on a busy
            // machine eight writers may queue longer than a launch waits.
            const HandoverRecord mine(file, std::chrono::minutes(5));
            for (int i = 0; i < filesEach; ++i) {
                const auto ids = mine.add({"/w" + std::to_string(w) + "/" + std::to_string(i) + ".wav"});
                kept[w].push_back(ids.at(0));
                // Every other one is taken off again, as an owner would.
                if (i % 2 == 1)
                    mine.takeOff({kept[w][std::size_t(i - 1)]});
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<std::string> expected;
    for (const auto& ids : kept)
        for (std::size_t i = 1; i < ids.size(); i += 2)
            expected.insert(ids[i]);
    std::set<std::string> found;
    for (const auto& e : record.entries())
        found.insert(e.id);
    EXPECT_EQ(found, expected);
}

struct DamagedCase {
    const char* name;
    std::string bytes;
    std::vector<fs::path> readable;
};

// A damaged record gives what is still well formed, nothing else; the next
// write starts from that.
TEST_F(HandoverRecordTest, ADamagedRecordGivesOnlyItsGoodEntries)
{
    const std::string good = R"({"id":"A1","uri":"file:///ok.wav"})";
    for (const DamagedCase& c : std::vector<DamagedCase>{
             {"not JSON", "\x01\xff{[", {}},
             {"cut short", R"({"version":1,"files":[{"id":"A1","uri":"file:///ok.wav"},{"id":)", {}},
             {"not an object", "[1,2,3]", {}},
             {"files not a list", R"({"files":{"id":"A1"}})", {}},
             {"bad entries among good ones",
              R"({"files":[)" + good + R"(,{"id":"","uri":"file:///a"},{"id":"x y","uri":"file:///a"},)"
                  + R"({"id":"B","uri":"file://host/a"},{"id":"C","uri":"file:///a%2"},{"id":"D","uri":"file:///a%00b"},)"
                  + R"({"id":"E","uri":"file:///a b"},{"id":"F","uri":3},{"id":"A1","uri":"file:///again.wav"},)"
                  + R"({"id":"G","uri":"relative.wav"},7]})",
              {"/ok.wav"}},
         }) {
        SCOPED_TRACE(c.name);
        test::writeFile(file, c.bytes);
        EXPECT_EQ(filesIn(record.entries()), c.readable);
        const auto ids = record.add({"/new.wav"});
        auto expected = c.readable;
        expected.push_back("/new.wav");
        EXPECT_EQ(filesIn(record.entries()), expected);
        record.takeOff(ids);
    }
    // Larger than any record we write: not read at all.
    test::writeFile(file, std::string(HandoverRecord::maxFileBytes + 1, ' '));
    EXPECT_TRUE(record.entries().empty());
}

struct RoomCase {
    const char* name;
    std::size_t held;
    std::size_t added;
    std::size_t kept;
};

// A record near its bound keeps the new files that fit, in order, and gives
// the rest no entry; a full one keeps none.
TEST_F(HandoverRecordTest, ARecordKeepsTheFilesItHasRoomFor)
{
    constexpr std::size_t bound = HandoverRecord::maxEntries;
    for (const RoomCase& c : std::vector<RoomCase>{{"full", bound, 1, 0},
                                                   {"room for some", bound - 2, 5, 2},
                                                   {"empty, more than the bound", 0, bound + 476, bound}}) {
        SCOPED_TRACE(c.name);
        std::vector<HandoverRecord::Entry> held;
        for (std::size_t i = 0; i < c.held; ++i)
            held.push_back({"ID" + std::to_string(i), "/f" + std::to_string(i)});
        test::writeFile(file, HandoverRecord::encode(held));
        std::vector<fs::path> added;
        for (std::size_t i = 0; i < c.added; ++i)
            added.push_back("/new" + std::to_string(i) + ".wav");

        const auto ids = record.add(added);

        ASSERT_EQ(ids.size(), c.added);
        for (std::size_t i = 0; i < c.added; ++i)
            EXPECT_EQ(ids[i].empty(), i >= c.kept) << i;
        const auto entries = record.entries();
        ASSERT_EQ(entries.size(), c.held + c.kept);
        EXPECT_TRUE(std::equal(held.begin(), held.end(), entries.begin()));
        for (std::size_t i = 0; i < c.kept; ++i)
            EXPECT_EQ(entries[c.held + i], (HandoverRecord::Entry{ids[i], added[i]}));
    }
}

TEST(HandoverRecordUri, EveryByteOfAPathComesBack)
{
    std::string everyByte = "/";
    for (int c = 1; c < 256; ++c)
        everyByte += char(c);
    for (const fs::path& path : {fs::path("/"), fs::path("/home/u/Team Call #2.wav"), fs::path("/" + kCp1251),
                                 fs::path(everyByte)}) {
        const std::string uri = HandoverRecord::fileUri(path);
        EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
        EXPECT_EQ(HandoverRecord::fileOfUri(uri), path) << uri;
    }
    EXPECT_EQ(HandoverRecord::fileUri("/a b/c%.wav"), "file:///a%20b/c%25.wav");
    for (const char* bad : {"", "file://", "file://host/a", "http:///a", "file:///a%", "file:///a%zz", "file:///a%00",
                            "file:///a b", "FILE:///a"})
        EXPECT_FALSE(HandoverRecord::fileOfUri(bad)) << bad;
}

class HandoverInboxTest : public HandoverRecordTest {
protected:
    std::vector<std::string> idsInRecord() const
    {
        std::vector<std::string> ids;
        for (const auto& e : record.entries())
            ids.push_back(e.id);
        return ids;
    }
};

// What no instance took is imported by the next owner once, one import per
// file even when it was handed over twice.
TEST_F(HandoverInboxTest, LeftoversAreTakenOnOncePerFile)
{
    const auto ids = record.add({"/a.wav", "/b.wav", "/a.wav"});
    HandoverInbox inbox(record);
    EXPECT_EQ(inbox.takeLeftovers(), (std::vector<fs::path>{"/a.wav", "/b.wav"}));
    EXPECT_TRUE(inbox.takeLeftovers().empty()) << "taken on already";
    EXPECT_EQ(idsInRecord(), ids) << "kept until settled";

    // A launch's request for an entry found among the leftovers imports nothing more.
    EXPECT_TRUE(inbox.accept({"/a.wav"}, {ids[2]}).empty());
    inbox.settled("/a.wav");
    EXPECT_EQ(idsInRecord(), std::vector<std::string>{ids[1]}) << "both entries of the file go";
    EXPECT_TRUE(inbox.accept({"/a.wav"}, {ids[0]}).empty()) << "settled, and still taken on once";

    // Not settled in this run (it ended first): the next instance has it.
    HandoverInbox next(record);
    EXPECT_EQ(next.takeLeftovers(), std::vector<fs::path>{"/b.wav"});
}

struct AcceptCase {
    const char* name;
    std::vector<fs::path> files;
    std::vector<std::string> entries;
    std::vector<fs::path> accepted;
};

TEST_F(HandoverInboxTest, ARequestBringsEachEntryOnce)
{
    HandoverInbox inbox(record);
    for (const AcceptCase& c : std::vector<AcceptCase>{
             {"a peer that keeps nothing", {"/p.wav", "/q.wav"}, {}, {"/p.wav", "/q.wav"}},
             {"kept entries", {"/k.wav", "/l.wav"}, {"K", "L"}, {"/k.wav", "/l.wav"}},
             {"the same entries again", {"/k.wav", "/l.wav"}, {"K", "L"}, {}},
             {"a file the launch did not keep", {"/k.wav", "/m.wav"}, {"K", ""}, {"/m.wav"}},
             {"a list that does not pair", {"/k.wav", "/n.wav"}, {"K"}, {"/k.wav", "/n.wav"}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inbox.accept(c.files, c.entries), c.accepted);
    }
}

// An earlier run made a handed file a session and ended before it took the
// file's entries off: they go, and this run does not import the file again.
// A request of this run that brought its own entry of the file keeps it
// (the user opened the file anew).
TEST_F(HandoverInboxTest, AFileAnEarlierRunMadeASessionOfIsNotImportedAgain)
{
    const auto ids = record.add({"/a.wav", "/b.wav", "/a.wav", "/c.wav"});
    HandoverInbox inbox(record);
    ASSERT_EQ(inbox.accept({"/c.wav"}, {ids[3]}), std::vector<fs::path>{"/c.wav"});
    EXPECT_TRUE(inbox.madeSession("/a.wav"));
    EXPECT_TRUE(inbox.madeSession("/c.wav"));
    EXPECT_TRUE(inbox.madeSession("/never-handed.wav"));
    EXPECT_EQ(idsInRecord(), std::vector<std::string>{ids[1]});
    EXPECT_EQ(inbox.takeLeftovers(), std::vector<fs::path>{"/b.wav"});
    EXPECT_TRUE(inbox.accept({"/a.wav"}, {ids[0]}).empty()) << "its entry is settled";
    EXPECT_TRUE(inbox.settled("/c.wav"));

    // The record cannot be written: false, and the next start tries again.
    test::writeFile(file, HandoverRecord::encode({{"D", "/d.wav"}}));
    const int held = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const HandoverInbox::Path d = "/d.wav";
    HandoverInbox blocked(HandoverRecord(file, std::chrono::milliseconds(1)));
    EXPECT_FALSE(blocked.madeSession(d));
    ::close(held);
    EXPECT_EQ(idsInRecord(), std::vector<std::string>{"D"});
}

TEST_F(HandoverInboxTest, OnlyTheSettledFilesEntriesGo)
{
    const auto ids = record.add({"/a.wav", "/b.wav"});
    HandoverInbox inbox(record);
    ASSERT_EQ(inbox.accept({"/a.wav", "/b.wav"}, ids).size(), 2u);
    inbox.settled("/dropped-by-hand.wav");
    EXPECT_EQ(idsInRecord(), ids);
    inbox.settled("/b.wav");
    EXPECT_EQ(idsInRecord(), std::vector<std::string>{ids[0]});
    inbox.settled("/a.wav");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(HandoverRecordTest, ALaunchKeepsItsFilesAndTakesThemBackWhenRefused)
{
    HandoverLaunch launch(record);
    const std::vector<fs::path> files{"/a.wav", "", "/b.wav"};
    const auto ids = launch.keep(files);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_TRUE(ids[1].empty());
    EXPECT_EQ(filesIn(record.entries()), (std::vector<fs::path>{"/a.wav", "/b.wav"}));
    EXPECT_EQ(launch.notKept({"/a.wav", "/c.wav", "/b.wav"}), std::vector<fs::path>{"/c.wav"});
    EXPECT_EQ(launch.told(false, AppStrings::loadBundled("en")),
              "The 2 files will be added to your library as soon as Ostrel responds, or else the next time Ostrel starts.");
    EXPECT_EQ(launch.told(true, AppStrings::loadBundled("en")), "") << "answered, and all kept";

    const auto other = record.add({"/other.wav"});
    launch.takeBack();
    EXPECT_EQ(record.entries(), (std::vector<HandoverRecord::Entry>{{other[0], "/other.wav"}}));
}

// The record cannot be written (its folder is a file): nothing is kept, the
// instance that owns the name imports the files itself, and the launch says
// they could not be kept.
TEST_F(HandoverRecordTest, ALaunchThatCannotKeepItsFilesSaysSo)
{
    test::writeFile(file.parent_path(), "not a folder");
    test::LogCapture log;
    HandoverLaunch launch(record);
    EXPECT_EQ(launch.keep({"/a.wav"}), std::vector<std::string>{""});
    EXPECT_EQ(launch.notKept({"/a.wav"}), std::vector<fs::path>{"/a.wav"});
    const std::string told = launch.told(false, AppStrings::loadBundled("en"));
    EXPECT_EQ(told, "1 file could not be kept for later. If Ostrel closes before it adds the file, open it again:\n"
                    "  /a.wav");
    EXPECT_TRUE(log.contains("app: cannot keep the files handed over for a later start"));
    launch.takeBack(); // nothing kept, nothing to take back
}

} // namespace

namespace {

struct ToldCase {
    const char* language;
    bool answered;
    std::string told;
};

// A launch given more files than the record holds keeps those that fit and
// tells, in the interface's language, that the rest go with the running
// Ostrel alone, naming each; nothing says where the record lies.
TEST(HandoverLaunchTold, FilesBeyondTheRecordAreNamedInTheUsersLanguage)
{
    test::TempEnvironment env;
    const HandoverRecord record(env.root() / "handover.json");
    std::vector<HandoverRecord::Entry> held;
    for (std::size_t i = 0; i + 2 < HandoverRecord::maxEntries; ++i)
        held.push_back({"ID" + std::to_string(i), "/f" + std::to_string(i)});
    test::writeFile(record.file(), HandoverRecord::encode(held));
    HandoverLaunch launch(record);
    const std::vector<fs::path> files{"/a.wav", "/b.wav", "/c.wav", "/" + kCp1251 + ".wav", "/e.wav"};
    test::LogCapture log;
    const auto ids = launch.keep(files);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::string()), 3);
    EXPECT_TRUE(log.contains("app: the hand-over record holds at most 1024 files; 3 of this launch's are not kept in it"));
    EXPECT_EQ(launch.notKept(files), (std::vector<fs::path>{"/c.wav", "/" + kCp1251 + ".wav", "/e.wav"}));
    const std::string names = "\n  /c.wav\n  /" + kCp1251 + ".wav\n  /e.wav";
    for (const ToldCase& c : std::vector<ToldCase>{
             {"en", false,
              "The 2 files will be added to your library as soon as Ostrel responds, or else the next time Ostrel "
              "starts. At most 1024 files can wait to be opened, so 3 files were not kept for later. If Ostrel closes "
              "before it adds them, open them again:" + names},
             {"en", true,
              "At most 1024 files can wait to be opened, so 3 files were not kept for later. If Ostrel closes before "
              "it adds them, open them again:" + names},
             {"ru", false,
              "2 файла будут добавлены в библиотеку, как только Ostrel ответит, а если нет — при следующем запуске "
              "Ostrel. Ждать открытия может не больше 1024 файлов, поэтому 3 файла не отложены на потом. Если Ostrel "
              "закроется, не добавив их, откройте их ещё раз:" + names},
         }) {
        SCOPED_TRACE(std::string(c.language) + (c.answered ? " answered" : " not answered"));
        const std::string told = launch.told(c.answered, AppStrings::loadBundled(c.language));
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(told.find(record.file().string()), std::string::npos);
    }
}

// Each file not kept is told under its own reason: a path longer than the
// record keeps is told as such, never as the record being full, even when
// the record is full for another file of the same launch.
TEST(HandoverLaunchTold, EachFileNotKeptIsToldWithItsOwnReason)
{
    const fs::path longPath = "/" + std::string(150, 'd') + "/" + std::string(4562 - 156, 'n') + ".wav";
    ASSERT_EQ(longPath.native().size(), 4562u);
    const std::string longLine = "\n  " + longPath.string();
    struct Case {
        const char* name;
        std::size_t held; // entries the record holds before the launch
        std::vector<fs::path> files;
        const char* language;
        std::string told;
    };
    const std::vector<Case> cases{
        {"LongPathAmongTwoKept", 0, {"/a.wav", longPath, "/b.wav"}, "en",
         "The 2 files will be added to your library as soon as Ostrel responds, or else the next time Ostrel starts. "
         "Paths longer than 4096 bytes cannot wait to be opened, so 1 file was not kept for later. If Ostrel closes "
         "before it adds the file, open it again:" + longLine},
        {"LongPathAmongTwoKeptRu", 0, {"/a.wav", longPath, "/b.wav"}, "ru",
         "2 файла будут добавлены в библиотеку, как только Ostrel ответит, а если нет — при следующем запуске Ostrel. "
         "Пути длиннее 4096 байт не могут ждать открытия, поэтому 1 файл не отложен на потом. Если Ostrel закроется, "
         "не добавив его, откройте его ещё раз:" + longLine},
        {"LongPathAndNoRoom", HandoverRecord::maxEntries - 1, {"/a.wav", longPath, "/c.wav"}, "en",
         "The file will be added to your library as soon as Ostrel responds, or else the next time Ostrel starts. "
         "Paths longer than 4096 bytes cannot wait to be opened, so 1 file was not kept for later. If Ostrel closes "
         "before it adds the file, open it again:" + longLine + "\n"
         "At most 1024 files can wait to be opened, so 1 file was not kept for later. If Ostrel closes before it adds "
         "the file, open it again:\n  /c.wav"},
        {"LongPathAndNoRoomRu", HandoverRecord::maxEntries - 1, {"/a.wav", longPath, "/c.wav"}, "ru",
         "1 файл будет добавлен в библиотеку, как только Ostrel ответит, а если нет — при следующем запуске Ostrel. "
         "Пути длиннее 4096 байт не могут ждать открытия, поэтому 1 файл не отложен на потом. Если Ostrel закроется, "
         "не добавив его, откройте его ещё раз:" + longLine + "\n"
         "Ждать открытия может не больше 1024 файлов, поэтому 1 файл не отложен на потом. Если Ostrel закроется, не "
         "добавив его, откройте его ещё раз:\n  /c.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnvironment env;
        const HandoverRecord record(env.root() / "handover.json");
        std::vector<HandoverRecord::Entry> held;
        for (std::size_t i = 0; i < c.held; ++i)
            held.push_back({"ID" + std::to_string(i), "/f" + std::to_string(i)});
        if (!held.empty())
            test::writeFile(record.file(), HandoverRecord::encode(held));
        HandoverLaunch launch(record);
        test::LogCapture log;
        launch.keep(c.files);
        EXPECT_EQ(launch.told(false, AppStrings::loadBundled(c.language)), c.told);
        EXPECT_TRUE(log.contains("app: a path of 4562 bytes is longer than the 4096 the hand-over record keeps"));
    }
}

} // namespace
