/*
 * Tests a user-defaults store kept in a JSON file. Every value kind must round-trip, and the
 * folder and file must be owner-only. Separate instances, threads and processes must see and keep
 * each other's writes. Corrupt, too deeply nested, special or oversized files are set aside or
 * replaced so the store starts empty. Writes that are invalid, or that the disk refuses, must
 * throw and leave the old file byte for byte, with no temporary left behind. The settings store
 * layered over it, and the command-line tool, are checked against the same file. Each test runs in
 * a fresh temporary environment.
 */
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "Support/FileSizeLimit.hpp"
#include "Support/Patience.hpp"
#include "Support/Sanitizer.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Read at compile time so the special-files test can skip its memory limit under sanitizers.
constexpr bool underSanitizer = OSTREL_UNDER_SANITIZER;

class JsonFileUserDefaultsTest : public ::testing::Test {
protected:
    // Declared before file: members initialize in declaration order, so the temporary environment
    // exists when Paths::userDefaultsFile() is evaluated.
    test::TempEnvironment env;
    fs::path file = Paths::userDefaultsFile();
};

TEST_F(JsonFileUserDefaultsTest, EveryKindSurvivesTheFile)
{
    // Hard values for each kind: an int64 one above the minimum, a float with no exact binary
    // form, quotes and non-ASCII text in a string, bytes including NUL and 0xff, empty data, data
    // nested in an array, and dictionary keys starting with "$" that must come back as plain keys.
    const std::pair<const char*, DefaultsValue> values[] = {
        {"bool", true},
        {"int", int64_t(-9223372036854775807LL)},
        {"float", 0.1},
        {"string", "Звонки \"quoted\""},
        {"data", UserDefaults::dataValue(std::string("\0\x01\xff{}", 5))},
        {"empty data", UserDefaults::dataValue("")},
        {"array", DefaultsValue::array({"ru", UserDefaults::dataValue("x")})},
        {"dict", DefaultsValue{{"$data", "looks like data"}, {"$$x", 1}, {"n", {{"inner", false}}}}},
    };
    for (const auto& [key, value] : values)
        JsonFileUserDefaults(file).set(key, value);
    JsonFileUserDefaults reader(file);
    for (const auto& [key, value] : values)
        EXPECT_EQ(reader.object(key), value) << key;
    // The key count equals the number of entries, so no extra keys show up.
    EXPECT_EQ(reader.keys().size(), std::size(values));
}

TEST_F(JsonFileUserDefaultsTest, FolderAndFileArePrivate)
{
    JsonFileUserDefaults(file).set("k", 1);
    struct stat st {};
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    // Only the permission bits are compared: 0700 on the folder and 0600 on the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(JsonFileUserDefaultsTest, ReadersSeeWritesOfOtherInstances)
{
    JsonFileUserDefaults a(file), b(file);
    EXPECT_FALSE(a.object("k"));
    b.set("k", "one");
    // No reload is called between b's write and a's read, yet a sees each change, including the
    // removal.
    EXPECT_EQ(a.string("k"), "one");
    b.set("k", "two");
    EXPECT_EQ(a.string("k"), "two");
    b.remove("k");
    EXPECT_FALSE(a.object("k"));
}

TEST_F(JsonFileUserDefaultsTest, TwoProcessesWritingDistinctKeysLoseNone)
{
    constexpr int perProcess = 150;
    pid_t children[2];
    // Two children write 150 disjoint keys each at the same time. All 300 must survive with their
    // values, which fails if one process saves over a write the other made in between.
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            JsonFileUserDefaults store(file);
            for (int i = 0; i < perProcess; ++i)
                store.set("p" + std::to_string(c) + "." + std::to_string(i), i);
            // _exit skips the exit handlers and test teardown the child inherited from the runner.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        // Both children must have exited with status 0 before the file is checked.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    JsonFileUserDefaults store(file);
    EXPECT_EQ(store.keys().size(), 2u * perProcess);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < perProcess; ++i)
            ASSERT_EQ(store.integer("p" + std::to_string(c) + "." + std::to_string(i)), i);
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(JsonFileUserDefaultsTest, ThreadsSharingOneStoreLoseNothing)
{
    JsonFileUserDefaults shared(file);
    std::vector<std::thread> threads;
    // Four threads each write 25 keys through one instance and read each back at once, so 100 keys
    // must remain at the end.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                shared.set("t" + std::to_string(t) + "." + std::to_string(i), i);
                EXPECT_EQ(shared.integer("t" + std::to_string(t) + "." + std::to_string(i)), i);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(JsonFileUserDefaults(file).keys().size(), 100u);
}

TEST_F(JsonFileUserDefaultsTest, CorruptFileIsKeptAsideAndTheStoreStartsEmpty)
{
    // Truncated JSON, a top-level array and a top-level string. The last two parse as JSON but are
    // not an object.
    const char* contents[] = {"{\"half\": ", "[1, 2]", "\"just text\""};
    for (const char* bad : contents) {
        // Removing the folder first keeps the previous case's aside file out of the count.
        fs::remove_all(file.parent_path());
        test::writeFile(file, bad);
        test::LogCapture log;
        JsonFileUserDefaults store(file);
        EXPECT_TRUE(store.keys().empty()) << bad;
        store.set("fresh", 1);
        EXPECT_EQ(store.keys(), std::vector<std::string>{"fresh"});
        int aside = 0;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            // An aside file is named after the defaults file plus ".unreadable-" and a suffix.
            // Exactly one must exist, holding the bad bytes unchanged.
            if (entry.path().filename().string().rfind("com.vendrix.Ostrel.json.unreadable-", 0) == 0) {
                ++aside;
                EXPECT_EQ(test::readFile(entry.path()), bad);
            }
        }
        EXPECT_EQ(aside, 1) << bad;
        // Each corrupt file is logged exactly once.
        EXPECT_EQ(log.lines().size(), 1u) << bad;
    }
}

// Nested arrays as a hostile file holds them: {"k":[[…]]} with `depth` levels in all.
std::string nestedFile(std::size_t depth)
{
    // Depth counts the outer object as one level: depth 3 gives {"k":[[]]}, one object and two
    // arrays.
    return "{\"k\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

std::vector<fs::path> keptAside(const fs::path& file)
{
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0)
            aside.push_back(entry.path());
    return aside;
}

// Decoding, copying and writing a value recurse: a file nested a million
// deep is kept aside like a corrupt one, never decoded.
TEST_F(JsonFileUserDefaultsTest, DeeplyNestedFileIsKeptAsideAndTheStoreStartsEmpty)
{
    struct Case {
        std::size_t depth;
        bool readable;
    };
    // At exactly maxNestingDepth the file still reads and keeps its one key. One level more, or a
    // million, is set aside.
    for (const Case c : {Case{JsonFileUserDefaults::maxNestingDepth, true},
                         Case{JsonFileUserDefaults::maxNestingDepth + 1, false}, Case{1'000'000, false}}) {
        fs::remove_all(file.parent_path());
        const std::string contents = nestedFile(c.depth);
        test::writeFile(file, contents);
        test::LogCapture log;
        JsonFileUserDefaults store(file);
        EXPECT_EQ(store.keys().size(), c.readable ? 1u : 0u) << c.depth;
        // The settings store over the same file returns the defaults in every case, whether the
        // file was read or set aside.
        EXPECT_EQ(UserDefaultsSettingsStore(std::make_shared<JsonFileUserDefaults>(file)).load(),
                  OstrelSettings::defaults());
        store.set("fresh", 1);
        // A write after the set-aside starts from empty, so the readable case ends with 2 keys and
        // the others with 1.
        EXPECT_EQ(store.keys().size(), c.readable ? 2u : 1u) << c.depth;
        const auto aside = keptAside(file);
        EXPECT_EQ(aside.size(), c.readable ? 0u : 1u) << c.depth;
        // The guard lets a missing aside file show up as a failed count instead of an index past
        // the vector.
        if (!c.readable && aside.size() == 1) {
            EXPECT_TRUE(test::readFile(aside[0]) == contents) << c.depth;
            EXPECT_TRUE(log.contains("nests deeper than")) << c.depth;
        }
    }
}

// The bound holds for writers too: a value the file could not read back is
// refused, and the file stays as it was.
TEST_F(JsonFileUserDefaultsTest, ValueNestedPastTheBoundIsRefused)
{
    JsonFileUserDefaults store(file);
    store.set("keep", 1);
    const std::string before = test::readFile(file);
    // deepest(n) wraps an integer in n arrays. Counting the store's enclosing object, that is n+1
    // levels, so maxNestingDepth arrays are one too many and one fewer fits, the same count
    // nestedFile uses.
    auto deepest = [](std::size_t levels) {
        DefaultsValue value = 1;
        for (std::size_t i = 0; i < levels; ++i)
            value = DefaultsValue::array({std::move(value)});
        return value;
    };
    EXPECT_THROW(store.set("deep", deepest(JsonFileUserDefaults::maxNestingDepth)), std::invalid_argument);
    // The refused set leaves the file byte for byte as it was.
    EXPECT_EQ(test::readFile(file), before);
    store.set("deep", deepest(JsonFileUserDefaults::maxNestingDepth - 1));
    EXPECT_EQ(JsonFileUserDefaults(file).keys().size(), 2u);
}

// What sits at the file's path may be no file at all: a FIFO (open blocks
// until a writer comes), a link to /dev/zero (reads never end) or a file past
// the size bound. Each program reads its settings at start, so each case runs
// in a child that a hang or a runaway read would kill.
TEST_F(JsonFileUserDefaultsTest, SpecialFilesAtThePathAreNeverRead)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"over the size bound",
         [](const fs::path& f) {
             test::writeFile(f, "{}");
             fs::resize_file(f, JsonFileUserDefaults::maxFileBytes + 1); // sparse: nothing to write
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        c.make(file);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(unsigned(test::patience().count())); // a failure guard only: the read ends at once
            if (!underSanitizer) { // their shadow memory is past any such limit
                // 2 << 30 bytes is 2 GiB, used as both the soft and the hard address-space limit.
                const rlimit memory{std::uint64_t(2) << 30, std::uint64_t(2) << 30};
                ::setrlimit(RLIMIT_AS, &memory); // a runaway read fails instead of filling the machine
            }
            try {
                JsonFileUserDefaults store(file);
                // Passing needs no keys, no value for "k" and then a successful write. Exit 3
                // marks a store that was not empty, and 4 marks a thrown error.
                const bool empty = store.keys().empty() && !store.object("k");
                store.set("fresh", 1);
                _exit(empty ? 0 : 3);
            } catch (...) {
                _exit(4); // never back into the test runner
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A signal, such as the alarm firing or a crash, counts as a failure just as a non-zero
        // exit does.
        const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(ended) << c.name << ": status " << status << (WIFSIGNALED(status) ? " (killed)" : "");
        if (!ended)
            continue; // what is at the path now would stop this process as well
        // The write replaced what was there with the store's own file.
        struct stat st {};
        // lstat is used so that a symlink still at the path is seen as a link and not followed.
        ASSERT_EQ(::lstat(file.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_EQ(JsonFileUserDefaults(file).keys(), std::vector<std::string>{"fresh"}) << c.name;
    }
}

TEST_F(JsonFileUserDefaultsTest, StringUnderTheSettingsKeyLoadsTheDefaults)
{
    auto store = std::make_shared<JsonFileUserDefaults>(file);
    // The settings key holds JSON text as a string value rather than a dictionary, and load falls
    // back to the defaults instead of parsing it. A save through the settings store then
    // overwrites it, and a fresh store loads the saved values back equal.
    store->set(UserDefaultsSettingsStore::key, R"({"language":"en"})");
    EXPECT_EQ(UserDefaultsSettingsStore(store).load(), OstrelSettings::defaults());

    OstrelSettings s;
    s.language = "en";
    s.libraryFolderPath = "~/Calls";
    UserDefaultsSettingsStore(store).save(s);
    EXPECT_EQ(UserDefaultsSettingsStore(std::make_shared<JsonFileUserDefaults>(file)).load(), s);
}

TEST_F(JsonFileUserDefaultsTest, InvalidUTF8ValueLeavesTheFileAlone)
{
    JsonFileUserDefaults store(file);
    store.set("keep", 1);
    const std::string before = test::readFile(file);
    // A lone 0xff byte is never valid UTF-8, so set throws invalid_argument and the file is never
    // written.
    EXPECT_THROW(store.set("bad", std::string("\xff")), std::invalid_argument);
    EXPECT_EQ(test::readFile(file), before);
}

// A write the disk refuses is reported to the caller; the old file stays
// whole and no temporary is left beside it.
TEST_F(JsonFileUserDefaultsTest, AWriteTheDiskRefusesThrowsAndKeepsTheOldFile)
{
    JsonFileUserDefaults store(file);
    store.set("keep", 1);
    const std::string before = test::readFile(file);
    {
        // The limit, which lasts only for this block, leaves room for just a few bytes more than
        // the current file. The 4096-byte value cannot fit, and the save through the settings
        // layer must also surface the error instead of swallowing it.
        test::FileSizeLimit full(before.size() + 8);
        EXPECT_THROW(store.set("big", std::string(4096, 'x')), std::system_error);
        EXPECT_THROW(UserDefaultsSettingsStore(std::make_shared<JsonFileUserDefaults>(file)).save(OstrelSettings()),
                     std::system_error);
    }
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_EQ(JsonFileUserDefaults(file).integer("keep"), 1);
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(JsonFileUserDefaultsTest, StandardStoreFollowsTheConfigFolder)
{
    // The path follows the current home on each call, so a second environment moves it instead of
    // the first call fixing it.
    EXPECT_EQ(JsonFileUserDefaults::standard()->file(), env.home() / ".config/ostrel/com.vendrix.Ostrel.json");
    test::TempEnvironment other;
    EXPECT_EQ(JsonFileUserDefaults::standard()->file(), other.home() / ".config/ostrel/com.vendrix.Ostrel.json");
}

std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    // popen captures only the command's stdout, and pclose's wait status is decoded with
    // WEXITSTATUS.
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status)
        *status = WEXITSTATUS(rc);
    return out;
}

TEST_F(JsonFileUserDefaultsTest, CommandLineReadsWhatTheStoreWrote)
{
    if (!fs::exists(test::ostrelctlPath()))
        GTEST_SKIP() << "ostrelctl is not built here (sanitizer builds)";
    const std::string ctl = test::ostrelctlPath().string();
    // Written with "--string", yet number() reads back 2.5, so a numeric string converts on read.
    run(ctl + " defaults write detect.startDebounce --string 2.5");
    run(ctl + " defaults write blob --data hello");
    run(ctl + " defaults write flag --bool true");
    JsonFileUserDefaults store(file);
    EXPECT_EQ(store.number("detect.startDebounce"), 2.5);
    EXPECT_EQ(store.data("blob"), "hello");
    EXPECT_TRUE(store.boolean("flag"));
    // Keys are listed one per line in sorted order.
    EXPECT_EQ(run(ctl + " defaults keys"), "blob\ndetect.startDebounce\nflag\n");
    run(ctl + " defaults delete flag");
    int status = 0;
    run(ctl + " defaults read flag 2>/dev/null", &status);
    // Reading a deleted key exits with status 1.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(run(ctl + " eula status"), "not accepted\n");
    run(ctl + " eula accept");
    EXPECT_EQ(run(ctl + " eula status"), "accepted\n");

    // On a full disk the command fails and says so (the file is past the limit).
    run(ctl + " defaults write filler --string " + std::string(2000, 'f'));
    const std::string full = std::string(test::fullDiskShell) + ctl;
    // Both a plain write and a settings save from stdin must exit non-zero, and the refused key
    // stays absent, so reading it prints nothing.
    run(full + " defaults write big --string " + std::string(3000, 'x') + " 2>/dev/null", &status);
    EXPECT_NE(status, 0);
    run("echo '{}' | " + full + " settings save 2>/dev/null", &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(run(ctl + " defaults read big 2>/dev/null", &status), "");
}

} // namespace
