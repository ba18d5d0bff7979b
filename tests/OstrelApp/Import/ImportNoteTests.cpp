// What imports of earlier runs left in the library, as the next start finds
// it: folders that never became sessions go with what an import wrote there
// and their files are imported again, sessions stay and their files are
// settled, and nothing else is touched (audio without a note least of all).
#include "Support/TempEnvironment.hpp"

#include "OstrelApp/HandoverRecord.hpp"
#include "OstrelApp/Import/ImportNote.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// How an earlier run left one folder of the library, and what the sweep
// must make of it.
struct LeftCase {
    const char* name;
    const char* folder;
    // Writes what the run left in `folder` (made beforehand), for `file`.
    std::function<void(const fs::path& folder, const fs::path& file)> left;
    bool removed;
    // The file the sweep settles (the session's), if any.
    bool settled;
    // The note, when the folder stays.
    bool noteStays;
    // Whether the sweep tells the note's file as one to import again.
    bool unfinished = false;
};

void note(const fs::path& folder, const fs::path& file)
{
    // Written as an import writes it; its end drops the lock as a killed run does.
    ImportNote::write(folder, file);
}

const std::vector<LeftCase>& leftCases()
{
    static const std::vector<LeftCase> cases = {
        {"KilledRightAfterItsFolderWasMade", "05.03.2024-14.30-dropped-a",
         [](const fs::path& f, const fs::path& file) { note(f, file); }, true, false, false, true},
        {"KilledDuringTheCopy", "05.03.2024-14.30-dropped-a-2",
         [](const fs::path& f, const fs::path& file) {
             note(f, file);
             test::writeFile(f / "source.WAV", "half a co");
         },
         true, false, false, true},
        {"KilledWritingMetaJson", "05.03.2024-14.30-dropped",
         [](const fs::path& f, const fs::path& file) {
             note(f, file);
             test::writeFile(f / "source.", "the whole copy");
             test::writeFile(f / ".meta.json.tmp-AbC123", "{\"schema_");
         },
         true, false, false, true},
        {"KilledAfterMetaJsonBeforeSettling", "05.03.2024-14.30-dropped-b",
         [](const fs::path& f, const fs::path& file) {
             note(f, file);
             test::writeFile(f / "source.wav", "the whole copy");
             test::writeFile(f / "meta.json", "{}");
         },
         false, true, false},
        {"NoteAndSomethingElse", "05.03.2024-14.30-dropped-c",
         [](const fs::path& f, const fs::path& file) {
             note(f, file);
             test::writeFile(f / "source.wav", "part");
             test::writeFile(f / "notes.txt", "the user's own");
         },
         false, false, false, true},
        {"NoNoteEmpty", "05.03.2024-14.31-dropped-d", [](const fs::path&, const fs::path&) {}, true, false, false},
        {"NoNoteTemporariesOnly", "05.03.2024-14.31-dropped-e-2",
         [](const fs::path& f, const fs::path&) { test::writeFile(f / ".meta.json.tmp-x1Y2z3", ""); }, true, false,
         false},
        // Audio without a note is nobody's half-made import for sure: a sync
        // or a restore may bring a session's audio before its meta.json.
        {"NoNoteCopyAndTemporary", "05.03.2024-14.31-dropped-e-3",
         [](const fs::path& f, const fs::path&) {
             test::writeFile(f / "source.mp3", "an earlier build's copy");
             test::writeFile(f / ".meta.json.tmp-x1Y2z3", "");
         },
         false, false, false},
        {"NoNoteAudioBeforeItsMeta", "05.03.2024-14.31-dropped-Interview",
         [](const fs::path& f, const fs::path&) { test::writeFile(f / "source.wav", "synced audio"); }, false, false,
         false},
        {"NoNoteSession", "05.03.2024-14.31-dropped-f",
         [](const fs::path& f, const fs::path&) {
             test::writeFile(f / "source.wav", "audio");
             test::writeFile(f / "meta.json", "{}");
         },
         false, false, false},
        {"NoNoteSomethingElse", "05.03.2024-14.31-dropped-g",
         [](const fs::path& f, const fs::path&) { test::writeFile(f / "source.wav.txt", "mine"); }, false, false,
         false},
        {"NoNoteUserFolder", "05.03.2024-14.31-dropped-h",
         [](const fs::path& f, const fs::path&) { test::writeFile(f / "todo.txt", "mine"); }, false, false, false},
        {"NoNoteRecording", "05.03.2024-14.31-call", [](const fs::path&, const fs::path&) {}, false, false, false},
        {"NoNoteOtherName", "Interviews", [](const fs::path&, const fs::path&) {}, false, false, false},
        {"NoNoteSubfolder", "05.03.2024-14.31-dropped-i",
         [](const fs::path& f, const fs::path&) { fs::create_directory(f / "source.d"); }, false, false, false},
    };
    return cases;
}

class ImportNoteSweep : public ::testing::TestWithParam<LeftCase> {
protected:
    test::TempDir dir;
    fs::path root = dir / "library";
    fs::path file = dir / "inbox" / "Team Call #2.wav";
};

TEST_P(ImportNoteSweep, LeavesOnlySessions)
{
    const LeftCase& c = GetParam();
    const fs::path folder = root / c.folder;
    fs::create_directories(folder);
    c.left(folder, file);
    std::set<fs::path> before;
    for (const auto& entry : fs::directory_iterator(folder))
        before.insert(entry.path().filename());

    std::vector<fs::path> settled;
    const auto swept = ImportNote::sweep(root, [&](const fs::path& f) {
        settled.push_back(f);
        return true;
    });

    EXPECT_EQ(swept.removed, c.removed ? std::vector<fs::path>{folder} : std::vector<fs::path>{});
    EXPECT_EQ(swept.unfinished, c.unfinished ? std::vector<fs::path>{file} : std::vector<fs::path>{});
    EXPECT_EQ(fs::exists(folder), !c.removed);
    EXPECT_EQ(settled, c.settled ? std::vector<fs::path>{file} : std::vector<fs::path>{});
    if (!c.removed) {
        EXPECT_EQ(fs::exists(folder / ImportNote::fileName), c.noteStays);
        // A session keeps all of its own; anything not an import's stays
        // anywhere, and without a note nothing is known for an import's.
        const bool noted = before.contains(fs::path(ImportNote::fileName));
        for (const fs::path& name : before) {
            const bool importsOwn = noted
                && (name == ImportNote::fileName
                    || (!fs::exists(folder / "meta.json") && name.extension() != ".txt" && name.stem() == "source"));
            if (!importsOwn) {
                EXPECT_TRUE(fs::exists(folder / name)) << name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ImportNote, ImportNoteSweep, ::testing::ValuesIn(leftCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class ImportNoteTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path root = dir / "library";
    fs::path file = dir / "inbox" / "call.wav";
};

// An import in progress (in another process, or another handler) holds its
// note: its folder is left alone however unfinished it looks.
TEST_F(ImportNoteTest, AFolderOfALiveImportIsLeftAlone)
{
    const fs::path folder = root / "05.03.2024-14.30-dropped-call";
    fs::create_directories(folder);
    ImportNote live = ImportNote::write(folder, file);
    test::writeFile(folder / "source.wav", "copying");
    EXPECT_TRUE(ImportNote::sweep(root, {}).removed.empty());
    EXPECT_TRUE(fs::exists(folder / "source.wav"));

    // Its end takes the note away: a sweep then sees a session's folder.
    test::writeFile(folder / "meta.json", "{}");
    live.remove();
    EXPECT_FALSE(fs::exists(folder / ImportNote::fileName));
    bool settled = false;
    EXPECT_TRUE(ImportNote::sweep(root, [&](const fs::path&) { return settled = true; }).removed.empty());
    EXPECT_FALSE(settled) << "settled by the import itself";
    EXPECT_TRUE(fs::exists(folder / "source.wav"));
}

// The file of a session could not be settled (the record's lock not had):
// its note stays, and the next sweep tries again.
TEST_F(ImportNoteTest, ANoteStaysUntilItsFileIsSettled)
{
    const fs::path folder = root / "05.03.2024-14.30-dropped-call";
    fs::create_directories(folder);
    note(folder, file);
    test::writeFile(folder / "meta.json", "{}");
    int asked = 0;
    ImportNote::sweep(root, [&](const fs::path&) { return ++asked > 1; });
    EXPECT_TRUE(fs::exists(folder / ImportNote::fileName));
    ImportNote::sweep(root, [&](const fs::path&) { return ++asked > 1; });
    EXPECT_FALSE(fs::exists(folder / ImportNote::fileName));
    EXPECT_EQ(asked, 2);
}

// Hidden folders, links to folders and what is not a folder are not the
// library's sessions: the sweep passes them by, and a stop ends it.
TEST_F(ImportNoteTest, OnlyTheRootsOwnFoldersAreSwept)
{
    const fs::path elsewhere = dir / "elsewhere" / "05.03.2024-14.30-dropped-x";
    fs::create_directories(elsewhere);
    fs::create_directories(root / ".05.03.2024-14.30-dropped-hidden");
    fs::create_directory_symlink(elsewhere, root / "05.03.2024-14.30-dropped-link");
    test::writeFile(root / "05.03.2024-14.30-dropped-file", "");
    EXPECT_TRUE(ImportNote::sweep(root, {}).removed.empty());
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::exists(root / ".05.03.2024-14.30-dropped-hidden"));
    EXPECT_TRUE(ImportNote::sweep(dir / "no library", {}).removed.empty());

    fs::create_directories(root / "05.03.2024-14.30-dropped-empty");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(ImportNote::sweep(root, {}, stop.get_token()).removed.empty());
    EXPECT_TRUE(fs::exists(root / "05.03.2024-14.30-dropped-empty"));
}

// A note names its file as the hand-over record does (any bytes of a path);
// anything else names none.
TEST(ImportNoteParse, ANoteNamesItsFileOrNone)
{
    const fs::path odd = "/home/u/\xC7\xE2\xEE\xED\xEE\xEA #1%.wav";
    EXPECT_EQ(ImportNote::parse(HandoverRecord::fileUri(odd) + "\n"), odd);
    EXPECT_EQ(ImportNote::parse(HandoverRecord::fileUri(odd)), odd);
    for (const char* bad : {"", "\n", "file:///a\n\n", "/a.wav\n", "file://host/a\n", "file:///a%zz\n"})
        EXPECT_FALSE(ImportNote::parse(bad)) << bad;
}

} // namespace
