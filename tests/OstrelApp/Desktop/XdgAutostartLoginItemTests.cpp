/*
 * Tests the XDG autostart login item inside a temporary environment. The item writes one desktop
 * entry into the autostart folder under the config folder. The tests read that entry back the way
 * a launcher would: readAll loads the file, execLine picks out the Exec value, and execArguments
 * turns it into arguments. An external validator also checks each entry. Further tests cover
 * status, re-registering, refused paths, and failed writes, which must leave no temporary file
 * beside the entry.
 */
#include "OstrelApp/Desktop/XdgAutostartLoginItem.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, so later checks fail on content rather than
// crash.
std::string readAll(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// rfind with position 0 is a prefix test. The first Exec line in any group wins, and an entry with
// none gives an empty value.
std::string execLine(const fs::path& entry)
{
    std::istringstream lines(readAll(entry));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Exec=", 0) == 0)
            return line.substr(5);
    return {};
}

// The Exec value read back the way a launcher does: the string escapes,
// then the quoting into arguments, then "%%" as "%".
std::vector<std::string> execArguments(const std::string& value)
{
    // First pass: the string-level escapes. \s, \n, \t and \r become their characters, and any
    // other escaped character stands for itself, so a doubled backslash becomes one. A lone
    // trailing backslash is kept as it is.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            unescaped += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, any = false;
    // Second pass: split on spaces. `any` records that an argument has begun, so "" gives an empty
    // argument while runs of spaces give none. Inside quotes, a backslash takes the next character
    // literally. For example, "/home/u/My Apps/Ostrel" in quotes stays one argument.
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // An unclosed quote fails the test, but the arguments gathered so far are still returned.
    EXPECT_FALSE(quoted) << value;
    if (any)
        args.push_back(current);
    // Third pass: each "%%" folds to "%" and a single "%" is kept, so "100%%" reads back as
    // "100%".
    for (auto& a : args) {
        std::string out;
        for (std::size_t i = 0; i < a.size(); ++i) {
            out += a[i];
            if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%')
                ++i;
        }
        a = out;
    }
    return args;
}

// stdout goes to stderr to keep test output readable. WEXITSTATUS turns system()'s status into the
// tool's exit code, where 0 means valid.
int validate(const fs::path& entry)
{
    const std::string command = "desktop-file-validate '" + entry.string() + "' 1>&2";
    return WEXITSTATUS(std::system(command.c_str()));
}

// Members are built in order, so the temporary environment exists before the item is made.
struct Autostart : ::testing::Test {
    test::TempEnvironment env;
    XdgAutostartLoginItem item;
};

TEST_F(Autostart, LivesInTheConfigFolder)
{
    EXPECT_EQ(item.entryFile(), Paths::autostartDir() / "com.vendrix.Ostrel.desktop");
    EXPECT_EQ(Paths::autostartDir(), fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart");
}

TEST_F(Autostart, EntryIsValidAndLaunchesExactlyThePath)
{
    // Each path carries characters that the entry's quoting or escaping must survive: spaces,
    // percent signs and field-code look-alikes, shell characters, quotes and backslashes.
    const std::string paths[] = {
        "/opt/ostrel/bin/Ostrel",
        "/home/u/My Apps/Ostrel",
        "/home/u/100%/Ostrel %f",
        "/home/u/$HOME/Ostrel",
        "/home/u/say \"hi\"/Ostrel",
        "/home/u/`id`/Ostrel",
        "/home/u/back\\slash/Ostrel",
        "/home/u/all \\ \" ` $ % %% $(x) ;|&<>'*?#~=/Ostrel",
    };
    // Each registration overwrites the previous entry, so this loop also checks that the file is
    // replaced cleanly.
    for (const auto& path : paths) {
        item.registerItem(path);
        EXPECT_EQ(validate(item.entryFile()), 0) << path << "\n" << readAll(item.entryFile());
        const auto args = execArguments(execLine(item.entryFile()));
        EXPECT_EQ(args, std::vector<std::string>{path}) << execLine(item.entryFile());
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    }
}

TEST_F(Autostart, RegisteringTwiceLeavesOneEntryAndUnregisteringTwiceIsFine)
{
    EXPECT_EQ(item.status(), LoginItemStatus::disabled);
    item.registerItem("/a/Ostrel");
    item.registerItem("/b/Ostrel");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Paths::autostartDir()))
        files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<fs::path>{"com.vendrix.Ostrel.desktop"});
    EXPECT_EQ(execArguments(execLine(item.entryFile())), std::vector<std::string>{"/b/Ostrel"});
    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItemStatus::disabled);
    EXPECT_NO_THROW(item.unregisterItem());
}

TEST_F(Autostart, HiddenReadsAsDisabled)
{
    item.registerItem("/a/Ostrel");
    // The entry's main group is the last one in the file, so an appended line lands inside it.
    std::ofstream(item.entryFile(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(item.status(), LoginItemStatus::disabled);
    std::ofstream(item.entryFile()) << "[Desktop Entry]\nType=Application\nExec=x\nHidden=false\n[Other]\nHidden=true\n";
    EXPECT_EQ(item.status(), LoginItemStatus::enabled) << "only the main group counts";
}

TEST_F(Autostart, PathsThatCannotBeWrittenAreRefused)
{
    // A relative path, an embedded newline and bytes that are not valid UTF-8 must all throw
    // before any file is written.
    for (const std::string& path : std::vector<std::string>{"relative/Ostrel", "/a/new\nline", "/a/\xff\xfe"})
        EXPECT_THROW(item.registerItem(path), std::invalid_argument) << path;
    EXPECT_FALSE(fs::exists(item.entryFile()));
}

TEST_F(Autostart, UnwritableFolderReportsAndLeavesNoTemporary)
{
    // Root ignores the folder's mode bits, so the write would succeed and the check would be
    // meaningless.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    fs::create_directories(Paths::autostartDir());
    ::chmod(Paths::autostartDir().c_str(), 0500);
    EXPECT_THROW(item.registerItem("/a/Ostrel"), std::exception);
    ::chmod(Paths::autostartDir().c_str(), 0700);
    EXPECT_TRUE(fs::is_empty(Paths::autostartDir()));
}

TEST_F(Autostart, FailedRenameReportsAndLeavesNoTemporary)
{
    // A folder where the entry belongs: the rename fails, for root too.
    fs::create_directories(item.entryFile() / "inside");
    EXPECT_THROW(item.registerItem("/a/Ostrel"), std::exception);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Paths::autostartDir()))
        files.push_back(e.path().filename());
    // Only the blocking folder remains, which proves the temporary file was removed after the
    // rename failed.
    EXPECT_EQ(files, std::vector<fs::path>{"com.vendrix.Ostrel.desktop"});
}

TEST_F(Autostart, AutostartPathTakenByAFileReportsTheError)
{
    // Works for root too: the folder cannot be created over a file.
    fs::create_directories(Paths::autostartDir().parent_path());
    // A plain file sits where the autostart folder should be, so creating the folder fails.
    std::ofstream(Paths::autostartDir()) << "not a folder";
    EXPECT_THROW(item.registerItem("/a/Ostrel"), std::exception);
    EXPECT_EQ(item.status(), LoginItemStatus::disabled);
}

} // namespace
} // namespace ostrel
