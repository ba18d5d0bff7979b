#include "OstrelCore/Logging/OstrelLog.hpp"
#include "Support/FileSizeLimit.hpp"
#include "Support/Sanitizer.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/ThreadStarvation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");

std::vector<std::string> linesOf(const fs::path& file)
{
    std::vector<std::string> out;
    std::istringstream in(test::readFile(file));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string messageOf(const std::string& line)
{
    std::smatch m;
    return std::regex_match(line, m, stamped) ? m[1].str() : "<no time stamp: " + line + ">";
}

class OstrelLogTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path dir = tmp / "logs";
};

TEST_F(OstrelLogTest, LinesKeepTheirOrderEachWithItsTimeStamp)
{
    {
        OstrelLog log(dir, 1'000'000, 2);
        log.log("pipeline: first");
        log.log("pipeline: second");
    } // destruction writes what is queued
    const auto lines = linesOf(dir / "ostrel.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(messageOf(lines[0]), "pipeline: first");
    EXPECT_EQ(messageOf(lines[1]), "pipeline: second");
}

// An observer another thread is still in when it is removed: the removal
// returns only after that call, so what the observer refers to may then go.
// An observer may remove itself.
TEST_F(OstrelLogTest, RemovingAnObserverWaitsForItsCallsOnOtherThreads)
{
    OstrelLog log(dir, 1'000'000, 2);
    std::promise<void> entered, release;
    const auto released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    // The first call stays in the observer until released; later ones only count.
    const int token = log.addObserver([&](std::string_view) {
        if (calls++ > 0)
            return;
        entered.set_value();
        released.wait();
        finished = true;
    });
    std::thread logging([&] { log.log("observed"); });
    entered.get_future().wait();
    bool finishedAtReturn = false;
    std::thread removal([&] {
        log.removeObserver(token);
        finishedAtReturn = finished;
    });
    // Released once a new line no longer reaches the observer: removed, with
    // the first call still in it.
    for (int before = calls; log.log("probe"), calls != before; before = calls)
        std::this_thread::yield();
    release.set_value();
    removal.join();
    logging.join();
    EXPECT_TRUE(finishedAtReturn);

    int self = 0;
    int selfCalls = 0;
    self = log.addObserver([&](std::string_view) {
        ++selfCalls;
        log.removeObserver(self);
    });
    log.log("first");
    log.log("second");
    EXPECT_EQ(selfCalls, 1);
}

// A disk that fills mid-line: the torn line is cut back, so what follows once
// there is room again starts a line of its own.
TEST_F(OstrelLogTest, AShortWriteLeavesNoTornLine)
{
    OstrelLog log(dir, 1'000'000, 2);
    log.log("pipeline: before");
    log.sync();
    const auto used = fs::file_size(dir / "ostrel.log");
    {
        test::FileSizeLimit full(used + 40); // the next line fits only in part
        log.log("pipeline: " + std::string(100, 'x'));
        log.sync();
    }
    log.log("pipeline: after");
    log.sync();
    const std::string text = test::readFile(dir / "ostrel.log");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto lines = linesOf(dir / "ostrel.log");
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(messageOf(lines[0]), "pipeline: before");
    EXPECT_EQ(messageOf(lines[1]), "pipeline: after");
}

TEST_F(OstrelLogTest, MissingFoldersAreCreatedPrivate)
{
    OstrelLog log(dir / "nested", 1'000'000, 2);
    for (const fs::path& folder : {dir, dir / "nested"}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(OstrelLogTest, EmbeddedNewlineGivesTwoPhysicalLines)
{
    OstrelLog log(dir, 1'000'000, 2);
    log.log("holder: one\ntwo");
    log.sync();
    const auto lines = linesOf(dir / "ostrel.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(messageOf(lines[0]), "holder: one");
    EXPECT_EQ(lines[1], "two");
}

TEST_F(OstrelLogTest, FolderAndFileArePrivateAndExistingLinesStay)
{
    test::writeFile(dir / "ostrel.log", "other program\n");
    OstrelLog log(dir, 1'000'000, 2);
    log.log("capture: mine");
    log.sync();
    const auto lines = linesOf(dir / "ostrel.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "other program");
    struct stat st {};
    fs::remove(dir / "ostrel.log");
    log.log("capture: fresh file");
    log.sync();
    ASSERT_EQ(stat((dir / "ostrel.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct RotationCase {
    const char* name;
    int64_t existingBytes;
    int64_t backups;
    bool rotates;
};

TEST_F(OstrelLogTest, RotatesAtExactlyMaxBytesAndNotOneByteBefore)
{
    constexpr int64_t maxBytes = 1000;
    const RotationCase table[] = {
        {"one byte short", maxBytes - 1, 2, false},
        {"exactly full", maxBytes, 2, true},
        {"over", maxBytes + 50, 2, true},
        {"backups 0 keeps one", maxBytes, 0, true},
    };
    for (const auto& c : table) {
        fs::remove_all(dir);
        const std::string old(size_t(c.existingBytes - 1), 'x');
        test::writeFile(dir / "ostrel.log", old + "\n");
        test::writeFile(dir / "ostrel.1.log", "backup one\n");
        test::writeFile(dir / "ostrel.2.log", "backup two\n");
        {
            OstrelLog log(dir, maxBytes, c.backups);
            log.log("new line");
        }
        const auto current = linesOf(dir / "ostrel.log");
        if (!c.rotates) {
            ASSERT_EQ(current.size(), 2u) << c.name;
            EXPECT_EQ(messageOf(current[1]), "new line") << c.name;
            EXPECT_EQ(test::readFile(dir / "ostrel.1.log"), "backup one\n") << c.name;
            continue;
        }
        ASSERT_EQ(current.size(), 1u) << c.name;
        EXPECT_EQ(messageOf(current[0]), "new line") << c.name;
        EXPECT_EQ(test::readFile(dir / "ostrel.1.log"), old + "\n") << c.name;
        if (c.backups >= 2) {
            EXPECT_EQ(test::readFile(dir / "ostrel.2.log"), "backup one\n") << c.name;
        } else {
            // With one backup the old copy 1 is dropped; copy 2 is not the logger's any more.
            EXPECT_EQ(test::readFile(dir / "ostrel.2.log"), "backup two\n") << c.name;
        }
    }
}

TEST_F(OstrelLogTest, ManyLinesRotateWithoutLosingAnyWithinTheBackups)
{
    {
        OstrelLog log(dir, 4000, 3);
        for (int i = 0; i < 420; ++i)
            log.log("line " + std::to_string(i)); // ~33 bytes each: three rotations
    }
    std::set<int> seen;
    for (const char* name : {"ostrel.3.log", "ostrel.2.log", "ostrel.1.log", "ostrel.log"}) {
        const auto lines = linesOf(dir / name);
        int64_t bytes = 0;
        for (const auto& line : lines) {
            seen.insert(std::stoi(messageOf(line).substr(5)));
            bytes += int64_t(line.size()) + 1;
        }
        if (std::string(name) != "ostrel.log") {
            // A rotated file reached the limit with its last line and not before.
            EXPECT_GE(bytes, 4000) << name;
            EXPECT_LT(bytes - int64_t(lines.back().size()) - 1, 4000) << name;
        }
    }
    EXPECT_EQ(seen.size(), 420u);
    EXPECT_FALSE(fs::exists(dir / "ostrel.4.log"));
}

TEST_F(OstrelLogTest, DeletedFolderIsNeitherRecreatedNorFatal)
{
    OstrelLog log(dir, 1'000'000, 2);
    log.log("library: before");
    log.sync();
    fs::remove_all(dir);
    log.log("library: after");
    log.sync();
    EXPECT_FALSE(fs::exists(dir));
}

// True once a thread named "ostrel-log" sits in openat(): the writer stalled
// on the FIFO below.
bool writerBlockedInOpen()
{
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::string syscall;
        try {
            comm = test::readFile(task.path() / "comm");
            syscall = test::readFile(task.path() / "syscall");
        } catch (const std::exception&) {
            continue;
        }
        if (comm == "ostrel-log\n" && syscall.rfind(std::to_string(SYS_openat) + " ", 0) == 0)
            return true;
    }
    return false;
}

// A FIFO in place of the file stalls the writer in open() until someone reads:
// the stand-in for a disk that stops answering.
TEST_F(OstrelLogTest, StalledWriterDropsAndCountsInsteadOfGrowing)
{
    fs::create_directories(dir);
    ASSERT_EQ(mkfifo((dir / "ostrel.log").c_str(), 0600), 0);
    OstrelLog log(dir, 1'000'000, 2, /*maxQueuedLines=*/10);
    log.log("detect: line 0");
    while (!writerBlockedInOpen())
        usleep(1000);
    for (int i = 1; i <= 17; ++i) // 10 fit in the queue, 7 are dropped
        log.log("detect: line " + std::to_string(i));
    EXPECT_EQ(log.droppedLines(), 7u);

    const int reader = open((dir / "ostrel.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    log.sync();
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
        received.append(buffer, size_t(n));
    close(reader);

    std::vector<std::string> messages;
    std::istringstream in(received);
    for (std::string line; std::getline(in, line);)
        messages.push_back(messageOf(line));
    std::vector<std::string> expected{"detect: line 0", "log: dropped 7 lines while the writer was behind"};
    for (int i = 1; i <= 10; ++i)
        expected.push_back("detect: line " + std::to_string(i));
    EXPECT_EQ(messages, expected);
}

#if !OSTREL_UNDER_SANITIZER
// A process out of threads: the log cannot start its writer, so each line is
// written by its caller, in order, and nothing is thrown at the caller.
TEST(OstrelLogDeathTest, WithoutAWriterThreadCallersWriteTheirOwnLines)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir tmp;
    const fs::path dir = tmp / "logs";
    const std::vector<std::string> expected{"service agent: first", "service agent: second"};
    EXPECT_EXIT(
        {
            const rlimit old = test::leaveLessThanOneThreadStack();
            std::vector<std::string> messages;
            {
                OstrelLog log(dir, 1'000'000, 2);
                log.log("service agent: first");
                log.log("service agent: second");
                log.sync();
            }
            setrlimit(RLIMIT_AS, &old);
            for (const auto& line : linesOf(dir / "ostrel.log"))
                messages.push_back(messageOf(line));
            std::exit(messages == expected ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

TEST(OstrelLogProcesses, TwoProgramsWriting20000LinesEachLoseNone)
{
    if (!fs::exists(test::ostrelctlPath()))
        GTEST_SKIP() << "ostrelctl is not built in sanitizer builds";
    test::TempEnvironment env;
    env.set("OSTREL_LOG_MAX_BYTES", "900000");
    const std::string ctl = test::ostrelctlPath().string();
    const std::string padding(20, 'p');
    const std::string command = ctl + " log 'writer-A " + padding + "' --repeat 20000 & " + ctl + " log 'writer-B "
        + padding + "' --repeat 20000 & wait";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const fs::path logs = env.home() / ".local/state/ostrel/logs";
    std::set<std::string> seen;
    int total = 0;
    // About 2.4 MB rotate once or twice: a program keeps appending its
    // batch to the file the other has just moved aside, so where the second
    // limit falls depends on how the two interleave. A line pushed out past
    // the backups would be missing from the count.
    ASSERT_TRUE(fs::exists(logs / "ostrel.1.log")) << "about 2.4 MB must rotate";
    for (const char* name : {"ostrel.2.log", "ostrel.1.log", "ostrel.log"}) {
        if (name == std::string_view("ostrel.2.log") && !fs::exists(logs / name))
            continue;
        ASSERT_TRUE(fs::exists(logs / name)) << name;
        for (const auto& line : linesOf(logs / name)) {
            const std::string message = messageOf(line);
            ASSERT_TRUE(message.rfind("writer-A " + padding + " ", 0) == 0 || message.rfind("writer-B " + padding + " ", 0) == 0)
                << "torn line: " << line;
            seen.insert(message);
            ++total;
        }
    }
    EXPECT_FALSE(fs::exists(logs / "ostrel.3.log"));
    EXPECT_EQ(total, 40000);
    EXPECT_EQ(seen.size(), 40000u);
}

} // namespace
