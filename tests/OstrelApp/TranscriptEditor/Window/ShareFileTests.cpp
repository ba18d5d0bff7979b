/*
 * Tests how transcript text becomes a shared file. TranscriptShareItem writes its text into a
 * fresh private folder under a root and refuses names that would leave that folder, and
 * TranscriptShareItem::from takes the text from an editor model, open edit included.
 * removeShareFiles clears the share entries from a root, and TranscriptSharer writes on the worker
 * executor, then hands the file to a ShareTargets action on the main executor. Every executor is a
 * ManualExecutor, so each test runs the worker queue and then the main queue itself, and can check
 * what happened between the two.
 */
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptShareItem.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptSharer.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// lstat reads a symlink's own mode rather than its target's. The 07777 mask keeps the permission,
// setuid, setgid and sticky bits and drops the file-type bits. If lstat fails, the zeroed struct
// makes the result 0.
unsigned modeOf(const fs::path& path)
{
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A share folder's name is "OstrelShare-" followed by uppercase hex groups of 8, 4, 4, 4 and 12
// digits.
const std::regex folderName("OstrelShare-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

TEST(ShareFile, EachShareGetsItsOwnPrivateFolder)
{
    TempDir root;
    // The filename already has ':' turned into '.', so it is written exactly as given.
    const TranscriptShareItem item{"text\n", "Call 14.30.md", "Call 14:30"};
    const fs::path first = item.writeFile(root.path());
    const fs::path second = item.writeFile(root.path());
    // Writing the same item twice gives two folders, so equal filenames never meet.
    EXPECT_NE(first.parent_path(), second.parent_path());
    for (const auto& file : {first, second}) {
        EXPECT_EQ(file.parent_path().parent_path(), root.path());
        EXPECT_TRUE(std::regex_match(file.parent_path().filename().string(), folderName))
            << file.parent_path().filename();
        EXPECT_EQ(file.filename(), "Call 14.30.md");
        EXPECT_EQ(test::readFile(file), "text\n");
        // Owner-only access: rw for the file and rwx for the folder.
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(file.parent_path()), 0700u);
        // Only the file: no temporaries left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    }
}

TEST(ShareFile, NamesThatLeaveTheFolderAreRefusedAndLeaveNothing)
{
    TempDir root;
    // The cases are empty, ".", "..", a name with a slash, and a name with an embedded NUL. The
    // NUL case is built with an explicit length of 6, because a plain literal would stop at the
    // NUL.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b.md", std::string("a\0b.md", 6)}) {
        const TranscriptShareItem item{"x", name, "t"};
        EXPECT_THROW(item.writeFile(root.path()), std::invalid_argument) << name;
    }
    // A write that fails removes its folder.
    const TranscriptShareItem tooLong{"x", std::string(300, 'a') + ".md", "t"};
    // This name passes the name checks but is too long for the filesystem, so the error comes from
    // the write itself, and its type is not fixed.
    EXPECT_ANY_THROW(tooLong.writeFile(root.path()));
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(ShareFile, ItemTakesTheOpenEditAndTheSuggestedName)
{
    TempDir dir;
    ManualExecutor main;
    // Each title line maps to a suggested filename: ':' becomes '.', '/' becomes '-', and an empty
    // title falls back to "transcript.md".
    const struct {
        const char* titleLine;
        const char* name;
    } cases[] = {
        {"# Call 14:30 a/b", "Call 14.30 a-b.md"},
        {"# ", "transcript.md"},
        {"# x:/:y", "x.-.y.md"},
    };
    for (const auto& c : cases) {
        const fs::path transcript = dir / "s" / "transcript.md";
        test::writeFile(transcript, std::string(c.titleLine) + "\n\n[00:00:01] **Anna**: Hello\n");
        // The model gets no audio and an empty player factory. The main executor is never run,
        // because nothing here waits on it.
        TranscriptEditorModel model(dir / "s", transcript, std::nullopt, {}, main);
        ASSERT_TRUE(model.beginEditing(0));
        // Replica 0 (Anna's line) is left open with new text and is not committed, so the item
        // must read the open edit.
        model.setEditingText({{"Not committed", false}});
        const auto item = TranscriptShareItem::from(model);
        EXPECT_EQ(item.filename, c.name);
        EXPECT_EQ(item.text, model.exportText());
        EXPECT_NE(item.text.find("**Anna**: Not committed"), std::string::npos);
        // Nothing was committed by taking it.
        EXPECT_FALSE(model.isDirty().get());
    }
}

// The root holds two real share folders, a directory symlink and a regular file with the share
// prefix, and one file without the prefix.
TEST(ShareFile, RemoveDeletesOnlyShareEntriesAndLinksAsLinks)
{
    TempDir root;
    TempDir elsewhere;
    const TranscriptShareItem item{"x", "t.md", "t"};
    item.writeFile(root.path());
    item.writeFile(root.path());
    test::writeFile(elsewhere / "precious.txt", "keep");
    fs::create_directory_symlink(elsewhere.path(), root / "OstrelShare-link");
    test::writeFile(root / "OstrelShare-stray", "x");
    test::writeFile(root / "other.sock", "x");

    // The count is 4: two folders, the link and the stray file. The link is unlinked, not
    // followed, so the file it points at survives.
    EXPECT_EQ(removeShareFiles(root.path()), 4u);
    EXPECT_EQ(test::readFile(elsewhere / "precious.txt"), "keep");
    // Entries without the "OstrelShare-" prefix are left alone, which is why exactly one entry
    // remains.
    EXPECT_TRUE(fs::exists(root / "other.sock"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
    // A missing root counts zero instead of throwing.
    EXPECT_EQ(removeShareFiles(root / "missing"), 0u);
}

TEST(ShareFile, TheRuntimeFolderFallsBackToAPrivateTemporaryOne)
{
    test::TempEnvironment env;
    TempDir tmp;
    // With XDG_RUNTIME_DIR unset, a sharer built without a root must fall back to TMPDIR.
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("TMPDIR", tmp.path().string());
    ManualExecutor worker;
    ManualExecutor main;
    struct Targets : ShareTargets {
        std::vector<fs::path> copied;
        void openWith(const fs::path&) override {}
        void showInFolder(const fs::path&) override {}
        void copyFile(const fs::path& f) override { copied.push_back(f); }
    } targets;
    // No root is passed, so the sharer picks the runtime folder itself.
    TranscriptSharer sharer(worker, main, targets);
    sharer.share({"x", "t.md", "t"}, ShareAction::copyFile);
    // The worker runs first to write the file, then the main queue hands it over.
    worker.runUntilIdle();
    main.runUntilIdle();
    ASSERT_EQ(targets.copied.size(), 1u);
    // The fallback folder name carries the user id, and the folder is made owner-only.
    const fs::path runtime = tmp / ("ostrel-" + std::to_string(::getuid()));
    EXPECT_EQ(targets.copied[0].parent_path().parent_path(), runtime);
    EXPECT_EQ(modeOf(runtime), 0700u);
    // Called without an argument, removeShareFiles cleans the same default folder and finds the
    // one share folder.
    EXPECT_EQ(removeShareFiles(), 1u);
}

// Records each handover as its verb plus the file name, so a test can check both which action ran
// and in what order.
struct RecordingTargets : ShareTargets {
    std::vector<std::string> calls;
    void openWith(const fs::path& f) override { calls.push_back("open " + f.filename().string()); }
    void showInFolder(const fs::path& f) override { calls.push_back("show " + f.filename().string()); }
    void copyFile(const fs::path& f) override { calls.push_back("copy " + f.filename().string()); }
};

TEST(TranscriptSharer, WritesOnTheWorkerAndHandsOverOnTheMainThread)
{
    TempDir root;
    ManualExecutor worker;
    ManualExecutor main;
    RecordingTargets targets;
    // An explicit root keeps the share files in the test's own folder.
    TranscriptSharer sharer(worker, main, targets, root.path());
    sharer.share({"a", "a.md", "a"}, ShareAction::openWith);
    sharer.share({"b", "b.md", "b"}, ShareAction::showInFolder);
    sharer.share({"c", "c.md", "c"}, ShareAction::copyFile);
    EXPECT_TRUE(fs::is_empty(root.path())); // nothing written on the caller's turn
    worker.runUntilIdle();
    EXPECT_TRUE(targets.calls.empty());     // nothing handed over off the main thread
    main.runUntilIdle();
    // Handovers arrive in the order the shares were requested, each on its matching action.
    EXPECT_EQ(targets.calls, (std::vector<std::string>{"open a.md", "show b.md", "copy c.md"}));
}

TEST(TranscriptSharer, AFailedWriteHandsNothingOverAndLogs)
{
    TempDir root;
    ManualExecutor worker;
    ManualExecutor main;
    RecordingTargets targets;
    test::LogCapture log;
    // The root does not exist, so the worker's write fails.
    TranscriptSharer sharer(worker, main, targets, root / "missing");
    sharer.share({"a", "a.md", "a"}, ShareAction::openWith);
    worker.runUntilIdle();
    main.runUntilIdle();
    EXPECT_TRUE(targets.calls.empty());
    EXPECT_TRUE(log.contains("share: cannot write the share file"));
}

TEST(TranscriptSharer, AHandOverAfterTheWindowClosedIsDropped)
{
    TempDir root;
    ManualExecutor worker;
    ManualExecutor main;
    RecordingTargets targets;
    auto sharer = std::make_unique<TranscriptSharer>(worker, main, targets, root.path());
    sharer->share({"a", "a.md", "a"}, ShareAction::openWith);
    worker.runUntilIdle();
    // The sharer is destroyed after its worker step has queued the handover but before the main
    // queue runs, and that queued handover must then reach no target.
    sharer.reset();
    main.runUntilIdle();
    EXPECT_TRUE(targets.calls.empty());
}

} // namespace
} // namespace ostrel
