/*
 * Table-driven tests pin down how session folders are named, recognised by kind, sanitized and
 * made unique, how a transcript file is found, and which paths count as plain files under a
 * library root. Each table row pairs inputs with the exact expected result, so a new case is just
 * a new row. The concurrency and guard tests build real folders, links and a FIFO in a temporary
 * directory, so they rely on POSIX calls such as stat and mkfifo.
 */
#include "OstrelCore/Sessions/SessionFileGuard.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <sys/stat.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// 9 June 2026 14:05:59 UTC.
const SessionDate june9 = SessionDate(std::chrono::seconds(1781013959));

TEST(SessionPathBuilder, FolderNames)
{
    struct Row {
        const char* zone;
        const char* kind;
        std::optional<std::string_view> suffix;
        const char* expected;
    };
    // A suffix of thirty ASCII characters is kept, while thirty-one drops the suffix entirely, as
    // does an empty one. The kind is not sanitized, so "a b/c" passes through unchanged.
    const Row rows[] = {
        {"UTC", "call", std::nullopt, "09.06.2026-14.05-call"},
        {"Europe/Moscow", "call", std::nullopt, "09.06.2026-17.05-call"},
        {"America/Los_Angeles", "call", std::nullopt, "09.06.2026-07.05-call"},
        {"Pacific/Kiritimati", "call", std::nullopt, "10.06.2026-04.05-call"},
        {"Asia/Kolkata", "call", std::nullopt, "09.06.2026-19.35-call"},
        {"No/Such_Zone", "call", std::nullopt, "09.06.2026-14.05-call"},
        {"UTC", "dropped", "Interview 3", "09.06.2026-14.05-dropped-Interview_3"},
        {"UTC", "dropped", "", "09.06.2026-14.05-dropped"},
        {"UTC", "dropped", "abcdefghijklmnopqrstuvwxyz0123", "09.06.2026-14.05-dropped-abcdefghijklmnopqrstuvwxyz0123"},
        {"UTC", "dropped", "abcdefghijklmnopqrstuvwxyz01234", "09.06.2026-14.05-dropped"},
        // 30 characters of which many are multi-byte or combining: still 30 characters.
        {"UTC", "dropped", "Пе\u0301сня-🇷🇺-ЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁ", "09.06.2026-14.05-dropped-_____-_-______________________"},
        {"UTC", "dropped", "Пе\u0301сня-🇷🇺-ЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁ", "09.06.2026-14.05-dropped"},
        {"UTC", "a b/c", "x", "09.06.2026-14.05-a b/c-x"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SessionPathBuilder::folderName(june9, row.kind, row.suffix, row.zone), row.expected) << row.zone;
}

// A folder's name says which kind made it, whatever its time, suffix and number.
TEST(SessionPathBuilder, NamesKind)
{
    // The imported name uses a non-UTC zone and a suffix containing a space and '#'. This checks
    // that recognition does not depend on the time or on how the suffix was sanitized.
    const std::string imported = SessionPathBuilder::folderName(june9, "dropped", "Team Call #2", "Europe/Moscow");
    struct Row {
        std::string name;
        const char* kind;
        bool names;
    };
    // The rows require a strict two-digit date and time prefix and the exact kind. The kind must
    // be followed by the end of the name or a dash, so "droppedX" fails. "dropped-call" is read as
    // kind dropped, not call.
    const Row rows[] = {
        {imported, "dropped", true},
        {imported + "-2", "dropped", true},
        {"09.06.2026-14.05-dropped", "dropped", true},
        {"09.06.2026-14.05-dropped-call", "call", false},
        {"09.06.2026-14.05-call-2", "call", true},
        {"09.06.2026-14.05-droppedX", "dropped", false},
        {"09.06.2026-14.05-call", "dropped", false},
        {"9.06.2026-14.05-dropped", "dropped", false},
        {"09-06-2026-14.05-dropped", "dropped", false},
        {"0a.06.2026-14.05-dropped", "dropped", false},
        {".09.06.2026-14.05-dropped", "dropped", false},
        {"09.06.2026-14.05-", "dropped", false},
        {"Interviews", "dropped", false},
        {"", "dropped", false},
        {"09.06.2026-14.05-dropped", "", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SessionPathBuilder::namesKind(row.name, row.kind), row.names) << row.name << " " << row.kind;
}

// Each row expects one underscore per user-perceived character that is not an ASCII letter, digit,
// dash or underscore, and max caps the output length. Each invalid byte, such as 0xff, becomes its
// own underscore.
TEST(SessionPathBuilder, Sanitize)
{
    struct Row {
        std::string text;
        std::size_t max;
        const char* expected;
    };
    const Row rows[] = {
        {"Анна.", 60, "_____"},
        {"Запись", 60, "______"},
        {"my file.v2", 60, "my_file_v2"},
        {"--__-", 60, "--__-"},
        {"abcdef", 3, "abc"},
        {"abcdef", 0, ""},
        {"e\u0301te\u0301", 60, "_t_"},             // letter + combining accent is one character
        {"line\r\nnext", 60, "line_next"},          // CR LF is one character
        {"a/b:c\\d\te", 60, "a_b_c_d_e"},
        {"👩‍👩‍👧🇫🇷x", 60, "__x"},
        {std::string("ok\xff\xfe!"), 60, "ok___"},
        {"", 5, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SessionPathBuilder::sanitize(row.text, row.max), row.expected) << row.text;
}

TEST(SessionPathBuilder, UniqueNameSkipsTakenOnes)
{
    const std::set<std::string> taken{"base", "base-2", "base-3"};
    std::vector<std::string> asked;
    // The lambda records every name it is asked about, so the test can check the probing order.
    // That order is the base name, then base-2 upward, with no base-1, stopping at the first free
    // name.
    const auto exists = [&](const std::string& name) {
        asked.push_back(name);
        return taken.count(name) > 0;
    };
    EXPECT_EQ(SessionPathBuilder::uniqueFolderName("base", exists), "base-4");
    EXPECT_EQ(asked, (std::vector<std::string>{"base", "base-2", "base-3", "base-4"}));
    EXPECT_EQ(SessionPathBuilder::uniqueFolderName("free", exists), "free");
}

TEST(SessionPathBuilder, ConcurrentCreatorsGetDistinctFolders)
{
    test::TempDir root;
    // The plain file takes the name s-3, so the folder makers must skip it just as they skip
    // folders.
    test::writeFile(root / "s-3", "a plain file takes the name too");
    constexpr int creators = 16;
    std::vector<fs::path> made(creators);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < creators; ++i)
            threads.emplace_back([&, i] { made[i] = SessionPathBuilder::createUniqueFolder(root.path(), "s"); });
    }
    std::set<std::string> names;
    for (const auto& folder : made) {
        names.insert(folder.filename().string());
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Sixteen creators yield s plus s-2 through s-17 without s-3, which is fifteen suffixed names
    // plus one.
    std::set<std::string> expected{"s"};
    for (int n = 2; n <= creators + 1; ++n)
        if (n != 3)
            expected.insert("s-" + std::to_string(n));
    EXPECT_EQ(names, expected);
    // A missing parent is expected to throw rather than keep probing names.
    EXPECT_THROW(SessionPathBuilder::createUniqueFolder(root / "missing", "s"), std::system_error);
}

TEST(SessionFiles, ExistingTranscriptPrefersTheNewName)
{
    test::TempDir dir;
    // With no transcript present the result is empty. Once both names exist, the .md.txt file wins
    // over the older .md.
    EXPECT_FALSE(SessionFiles::existingTranscript(dir.path()));
    test::writeFile(dir / "transcript.md", "old");
    EXPECT_EQ(SessionFiles::existingTranscript(dir.path()), dir / "transcript.md");
    test::writeFile(dir / "transcript.md.txt", "new");
    EXPECT_EQ(SessionFiles::existingTranscript(dir.path()), dir / "transcript.md.txt");
}

TEST(SessionFileGuard, OnlyPlainFilesInsideTheRoot)
{
    test::TempDir dir;
    const fs::path root = dir / "Library";
    test::writeFile(root / "s1" / "transcript.md.txt", "x");
    test::writeFile(dir / "Library2" / "s1" / "transcript.md.txt", "sibling");
    test::writeFile(dir / "outside.txt", "x");
    // A symlink as the final component is rejected whether its target is inside or outside the
    // root. A link in a parent directory, or a root given through a link, is resolved and
    // accepted.
    fs::create_symlink(root / "s1" / "transcript.md.txt", root / "s1" / "link.txt");
    fs::create_symlink(dir / "outside.txt", root / "s1" / "out-link.txt");
    fs::create_directory_symlink(root, dir / "LibraryLink");
    fs::create_directory_symlink(root / "s1", root / "s-link");
    ASSERT_EQ(::mkfifo((root / "s1" / "fifo").c_str(), 0600), 0);
    // Every accepted row is expected to return this canonical path, not the path as written.
    const fs::path real = fs::canonical(root / "s1" / "transcript.md.txt");

    struct Row {
        fs::path file;
        fs::path root;
        std::optional<fs::path> expected;
    };
    // The Library2 row shows that containment is judged by whole path components, not by string
    // prefix. Directories, the root itself, FIFOs, missing files and paths that climb out with
    // ".." all yield nothing.
    const Row rows[] = {
        {root / "s1" / "transcript.md.txt", root, real},
        {root / "s1" / "." / ".." / "s1" / "transcript.md.txt", root, real},
        {dir / "LibraryLink" / "s1" / "transcript.md.txt", dir / "LibraryLink", real},
        {root / "s1" / "transcript.md.txt", dir / "LibraryLink", real},
        {root / "s-link" / "transcript.md.txt", root, real}, // a link above the file is followed
        {root / "s1" / "link.txt", root, std::nullopt},
        {root / "s1" / "out-link.txt", root, std::nullopt},
        {root / "s1", root, std::nullopt},
        {root, root, std::nullopt},
        {root / "s1" / "fifo", root, std::nullopt},
        {root / "s1" / "missing.txt", root, std::nullopt},
        {dir / "Library2" / "s1" / "transcript.md.txt", root, std::nullopt},
        {root / ".." / "outside.txt", root, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SessionFileGuard::safeRegularFile(row.file, row.root), row.expected) << row.file;
}

} // namespace
