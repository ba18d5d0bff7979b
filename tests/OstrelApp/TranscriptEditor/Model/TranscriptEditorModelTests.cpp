/*
 * Exercises TranscriptEditorModel over a transcript file in a temporary session folder. The areas
 * covered are loading and titles, styled editing of one replica at a time, commits with dirty
 * tracking and undo, speaker renames and clears, saving and Save As, reloading, and the link to an
 * audio player. The fixture builds each model with a ManualExecutor as the main queue, so posted
 * work runs only when a test drains it. It also supplies an UndoManager shared across models and a
 * ScriptedMediaBackend behind a TranscriptPlayer, whose calls can be read back as text. An edit
 * runs through beginEditing, then setEditingText and setEditingSelection, then commitEditing,
 * which writes the runs back into the document and registers one undo step.
 */
#include "OstrelApp/TranscriptEditor/ScriptedMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/Sanitizer.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Outcome = TranscriptDocument::RenameOutcome;

// A header whose title holds ':' and '/', a subtitle line, and three replicas starting at 1, 5 and
// 9 seconds with two speakers. The first replica carries a bold run.
const char* const sample = "# Call 14:30 a/b\n"
                           "GigaAM v3 - 01.02.2026 14:30\n"
                           "\n"
                           "[00:00:01] **Anna**: Hello **there** friend\n"
                           "\n"
                           "[00:00:05] **Boris**: Second\n"
                           "\n"
                           "[00:00:09] **Anna**: Third line\n";

// Reads the whole file as bytes. A missing file gives an empty string.
std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the permission bits. If stat fails, st stays zeroed and the result is 0.
unsigned modeOf(const fs::path& file)
{
    struct stat st{};
    ::stat(file.c_str(), &st);
    return st.st_mode & 0777;
}

// One unbolded run holding text.
StyledText plain(std::string text) { return {{std::move(text), false}}; }

// A selection with one range. Offsets count UTF-16 units, as the surrogate-pair case in
// BoldToggling shows.
TextSelection range(std::size_t start, std::size_t length) { return {{{start, length}}}; }

struct ModelFixture : ::testing::Test {
    TempDir dir;
    fs::path session = dir / "01.02.2026-14.30-call";
    fs::path transcript = session / "transcript.md.txt";
    ManualExecutor main;
    // A shared_ptr, so the manager can outlive a model (see AnUndoAfterTheModelIsGoneDoesNothing)
    // and can be dropped separately from it.
    std::shared_ptr<UndoManager> undo = std::make_shared<UndoManager>();
    std::shared_ptr<ScriptedMediaBackend> backend = std::make_shared<ScriptedMediaBackend>();
    std::unique_ptr<TranscriptEditorModel> model;
    // Counts onDirtyChanged calls, one per switch between clean and dirty.
    int dirtyCalls = 0;

    void open(const std::string& text = sample, bool audio = false)
    {
        test::writeFile(transcript, text);
        reopen(audio);
    }
    // Replaces the model with a fresh one over the same file, keeping the undo manager and the
    // dirty counter. With audio, the model gets session/source.m4a and a factory that builds
    // players on the shared scripted backend.
    void reopen(bool audio = false)
    {
        TranscriptEditorModel::PlayerFactory factory = [this](const fs::path& file) {
            return std::make_unique<TranscriptPlayer>(backend, file, main);
        };
        model = std::make_unique<TranscriptEditorModel>(
            session, transcript, audio ? std::optional<fs::path>(session / "source.m4a") : std::nullopt, factory, main);
        model->setUndoManager(undo);
        model->onDirtyChanged = [this](bool) { ++dirtyCalls; };
    }
    // Returns the stored text of the replica with this id. The id must exist, because indexOf's
    // result is dereferenced.
    std::string text(std::int64_t id) const
    {
        const auto& doc = model->document().get();
        return doc.replica(*doc.indexOf(id)).text;
    }
    // One whole edit: the new text is parsed from inline markdown into runs and committed at once.
    void edit(std::int64_t id, std::string newText)
    {
        ASSERT_TRUE(model->beginEditing(id));
        model->setEditingText(InlineMarkdown::attributedString(newText));
        model->commitEditing();
    }
};

// Loading, titles and names

TEST_F(ModelFixture, UnreadableFilesOpenAsAnEmptyDocumentTitledByTheFolder)
{
    // Each case leaves a transcript the model cannot read: missing, a folder, invalid UTF-8,
    // empty, or too large.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"missing", [](const fs::path&) {}},
        {"folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"invalid UTF-8", [](const fs::path& p) { test::writeFile(p, "# T\n\n[00:00:01] caf\xE9\n"); }},
        {"empty", [](const fs::path& p) { test::writeFile(p, ""); }},
        // Valid UTF-8 (zeros), one byte over the 64 MiB bound; sparse, so cheap.
        {"too large",
         [](const fs::path& p) {
             test::writeFile(p, "# T\n");
             // 64 << 20 is 64 MiB. One byte more is over the bound, and the file grows with zeros,
             // which keeps it valid UTF-8.
             fs::resize_file(p, (64u << 20) + 1);
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(session);
        fs::create_directories(session);
        c.make(transcript);
        reopen();
        // An unread file gives no replicas, one empty header line, the folder name as title, no
        // subtitle, and a clean state.
        EXPECT_EQ(model->document().get().replicaCount(), 0u) << c.name;
        EXPECT_EQ(model->document().get().headerLines(), std::vector<std::string>{""}) << c.name;
        EXPECT_EQ(model->title(), "01.02.2026-14.30-call") << c.name;
        EXPECT_EQ(model->subtitle(), "") << c.name;
        EXPECT_FALSE(model->isDirty().get()) << c.name;
    }
}

// The empty document stands for nothing in a file that exists but did not
// open: the model says why and never writes it over the file, whoever asks.
TEST_F(ModelFixture, AFileThatDidNotOpenIsReadOnlyAndNeverOverwritten)
{
    struct stat before {};
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        // reason is what loadError must report for the case.
        const char* reason; // empty: the file may be written
    } cases[] = {
        {"one Latin-1 byte", [](const fs::path& p) { test::writeFile(p, "# T\n\n[00:00:01] **A**: caf\xE9\n"); },
         "not UTF-8 text"},
        {"over 64 MiB",
         [](const fs::path& p) {
             test::writeFile(p, "# T\n");
             fs::resize_file(p, (64u << 20) + 1);
         },
         "larger than 64 MiB"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"missing", [](const fs::path&) {}, ""},
        {"empty", [](const fs::path& p) { test::writeFile(p, ""); }, ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(session);
        fs::create_directories(session);
        c.make(transcript);
        // lstat examines the fifo itself. existed is false for the missing case.
        const bool existed = ::lstat(transcript.c_str(), &before) == 0;
        // The bytes are kept only for small regular files. The fifo would block on read, and the
        // 64 MiB file is checked by inode and size only.
        const std::string bytes = existed && S_ISREG(before.st_mode) && before.st_size < 1024 ? readAll(transcript) : "";
        reopen();
        const std::string reason = c.reason;
        EXPECT_EQ(model->loadError().get().value_or(""), reason) << c.name;
        // Nothing loaded, so id 0 does not exist either.
        EXPECT_FALSE(model->beginEditing(0)) << c.name; // nothing to edit either
        if (reason.empty()) {
            // A missing or empty file is not a load error, so saving writes a regular file.
            EXPECT_TRUE(model->save()) << c.name;
            EXPECT_TRUE(fs::is_regular_file(transcript)) << c.name;
            continue;
        }
        EXPECT_FALSE(model->save()) << c.name;
        EXPECT_NE(model->saveErrorMessage().get().value_or("").find(reason), std::string::npos) << c.name;
        struct stat after {};
        ASSERT_EQ(::lstat(transcript.c_str(), &after), 0) << c.name;
        // An unchanged inode shows the file was neither written in place of nor replaced by a
        // rename.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": the file was replaced";
        EXPECT_EQ(after.st_size, before.st_size) << c.name;
        if (!bytes.empty()) {
            EXPECT_EQ(readAll(transcript), bytes) << c.name;
        }
    }
}

// Once the file reads (a transcription rewrote it), the editor shows it and may save it.
TEST_F(ModelFixture, AReloadThatReadsTheFileEndsReadOnly)
{
    // The first load fails on the invalid byte. Once a valid file replaces it, a clean reload
    // clears the error and the document becomes editable and savable.
    open("# T\n\n[00:00:01] caf\xE9\n");
    ASSERT_TRUE(model->loadError().get());
    test::writeFile(transcript, "# T\n\n[00:00:01] fresh\n");
    EXPECT_TRUE(model->reloadFromDiskIfClean());
    EXPECT_FALSE(model->loadError().get());
    edit(0, "fresher");
    EXPECT_TRUE(model->save());
    EXPECT_EQ(readAll(transcript), "# T\n\n[00:00:01] fresher\n");
}

TEST_F(ModelFixture, CrLfFilesReadLikeLfFiles)
{
    // CR LF line ends are read like LF, for the title, the subtitle and the replicas alike.
    open("# T\r\nsub\r\n\r\n[00:00:01] **A**: one\r\n\r\n[00:00:02] two\r\n");
    EXPECT_EQ(model->title(), "T");
    EXPECT_EQ(model->subtitle(), "sub");
    ASSERT_EQ(model->document().get().replicaCount(), 2u);
    EXPECT_EQ(text(0), "one");
    EXPECT_EQ(text(1), "two");
}

TEST_F(ModelFixture, TitlesAndSuggestedNames)
{
    const struct {
        const char* file;
        const char* title;
        const char* name;
    } cases[] = {
        {"# Call 14:30 a/b\nsub\n", "Call 14:30 a/b", "Call 14.30 a-b.md"},
        {"Plain first\n", "Plain first", "Plain first.md"},
        {"# \n", "", "transcript.md"},
        {"#Tight\n", "#Tight", "#Tight.md"},
        {"\n# later\n", "01.02.2026-14.30-call", "01.02.2026-14.30-call.md"},
    };
    for (const auto& c : cases) {
        open(c.file);
        EXPECT_EQ(model->title(), c.title) << c.file;
        EXPECT_EQ(model->suggestedFileName(), c.name) << c.file;
    }
}

// Styled runs

TEST_F(ModelFixture, StoredTextOpensAsRunsAndCommitsBackUnchanged)
{
    // A lone "**" stays literal text, and "**all**" opens with empty plain runs on both sides of
    // the bold one.
    const struct {
        const char* stored;
        StyledText runs;
    } cases[] = {
        {"Hello **there** friend", {{"Hello ", false}, {"there", true}, {" friend", false}}},
        {"ends with **", {{"ends with ", false}, {"**", false}}},
        {"**all**", {{"", false}, {"all", true}, {"", false}}},
    };
    for (const auto& c : cases) {
        open(std::string("# T\n\n[00:00:01] ") + c.stored + "\n");
        ASSERT_TRUE(model->beginEditing(0));
        EXPECT_EQ(model->editingText().get(), c.runs) << c.stored;
        model->commitEditing();
        EXPECT_EQ(text(0), c.stored);
        // The runs commit back to the exact stored text, so the commit neither marks the document
        // dirty nor registers an undo step.
        EXPECT_FALSE(model->isDirty().get()) << c.stored;
        EXPECT_EQ(undo->undoCount(), 0u) << c.stored;
    }
}

TEST_F(ModelFixture, BoldToggling)
{
    const struct {
        const char* name;
        const char* stored;
        std::vector<TextSelection> toggles;
        const char* committed;
    } cases[] = {
        {"last word", "one two", {range(4, 3)}, "one **two**"},
        {"twice is unchanged", "one two", {range(0, 3), range(0, 3)}, "one two"},
        {"partly bold becomes bold", "a **bc** d", {range(0, 4)}, "**a bc** d"},
        {"then regular", "a **bc** d", {range(0, 4), range(0, 4)}, "a bc d"},
        {"caret does nothing", "one two", {range(3, 0)}, "one two"},
        {"nothing selected", "one two", {TextSelection{}}, "one two"},
        {"two ranges", "abcdef", {TextSelection{{{0, 1}, {4, 2}}}}, "**a**bcd**ef**"},
        {"past the end", "abc", {range(1, 99)}, "a**bc**"},
        // Two UTF-16 units for the emoji; the cut inside it moves to its start.
        {"surrogate pair", "x\xF0\x9F\x98\x80y", {range(2, 2)}, "x**\xF0\x9F\x98\x80y**"},
        {"cyrillic", "\xD0\xB0\xD0\xB1\xD0\xB2", {range(1, 1)}, "\xD0\xB0**\xD0\xB1**\xD0\xB2"},
    };
    for (const auto& c : cases) {
        open(std::string("# T\n\n[00:00:01] ") + c.stored + "\n");
        ASSERT_TRUE(model->beginEditing(0));
        for (const auto& selection : c.toggles) {
            model->setEditingSelection(selection);
            model->toggleBoldInSelection();
        }
        // Toggling changes only the editing runs, so the document stays clean until the commit.
        EXPECT_FALSE(model->isDirty().get()) << c.name;
        model->commitEditing();
        EXPECT_EQ(text(0), c.committed) << c.name;
    }
}

TEST_F(ModelFixture, ToggleWithoutAnEditDoesNothing)
{
    open();
    // No edit was begun, so setting the text and selection still lets the toggle leave the runs
    // plain.
    model->setEditingText(plain("x"));
    model->setEditingSelection(range(0, 1));
    model->toggleBoldInSelection();
    EXPECT_EQ(model->editingText().get(), plain("x"));
}

// Commit, dirty and undo bookkeeping

TEST_F(ModelFixture, CommitMarksDirtyOnceAndRegistersOneUndo)
{
    open();
    edit(1, "Changed");
    EXPECT_EQ(text(1), "Changed");
    EXPECT_TRUE(model->isDirty().get());
    EXPECT_EQ(dirtyCalls, 1);
    EXPECT_EQ(undo->undoCount(), 1u);
    // A commit ends the edit, leaving no editing id and empty editing runs.
    EXPECT_FALSE(model->editingReplicaID().get());
    EXPECT_TRUE(model->editingText().get().empty());
    edit(2, "Again");
    EXPECT_EQ(dirtyCalls, 1); // already dirty: no second call
    EXPECT_EQ(undo->undoCount(), 2u);
}

TEST_F(ModelFixture, BeginningTheSameEditChangesNothingAndAnotherCommitsFirst)
{
    open();
    ASSERT_TRUE(model->beginEditing(0));
    model->setEditingText(plain("typed"));
    model->setEditingSelection(range(1, 2));
    model->setAllSelected(true);
    // Beginning the replica already being edited keeps its runs, selection and all-selected flag.
    EXPECT_TRUE(model->beginEditing(0));
    EXPECT_EQ(model->editingText().get(), plain("typed"));
    EXPECT_EQ(model->editingSelection().get(), range(1, 2));
    EXPECT_TRUE(model->allSelected().get());
    // Beginning another replica commits the first one (text(0) becomes "typed") and resets the
    // selection and the all-selected flag.
    EXPECT_TRUE(model->beginEditing(2));
    EXPECT_FALSE(model->allSelected().get());
    EXPECT_EQ(text(0), "typed");
    EXPECT_EQ(*model->editingReplicaID().get(), 2);
    EXPECT_EQ(model->editingSelection().get(), TextSelection{});
    // An unknown id fails.
    EXPECT_FALSE(model->beginEditing(99));
}

TEST_F(ModelFixture, ExportCarriesTheOpenEditWithoutCommitting)
{
    open();
    ASSERT_TRUE(model->beginEditing(1));
    model->setEditingText({{"Bold", true}, {" tail", false}});
    // The export renders the document with the open edit's runs in place of the stored text. It
    // leaves the document, the dirty state and the edit as they were.
    const std::string exported = model->exportText();
    EXPECT_NE(exported.find("[00:00:05] **Boris**: **Bold** tail\n"), std::string::npos);
    EXPECT_FALSE(model->isDirty().get());
    EXPECT_EQ(*model->editingReplicaID().get(), 1);
    EXPECT_EQ(text(1), "Second");
}

TEST_F(ModelFixture, DiscardEditEndsTheEditWithoutCommitting)
{
    open();
    ASSERT_TRUE(model->beginEditing(1));
    model->setEditingText(plain("lost"));
    model->discardEdit();
    EXPECT_FALSE(model->editingReplicaID().get());
    EXPECT_TRUE(model->editingText().get().empty());
    EXPECT_EQ(text(1), "Second");
    EXPECT_FALSE(model->isDirty().get());
}

TEST_F(ModelFixture, UndoScript)
{
    open();
    edit(0, "First edit");
    model->clearReplica(1);
    ASSERT_TRUE(model->save());
    // clearReplica registers no undo step of its own, so the stack holds only the commit's step.
    // Saving makes the state clean.
    EXPECT_FALSE(model->isDirty().get());

    // Undo restores the whole document of before the commit, the clear too.
    ASSERT_TRUE(undo->undo());
    EXPECT_EQ(text(0), "Hello **there** friend");
    EXPECT_EQ(text(1), "Second");
    // After the undo the document differs from what was saved, so it is dirty again.
    EXPECT_TRUE(model->isDirty().get());
    EXPECT_EQ(undo->redoCount(), 1u);
    EXPECT_TRUE(undo->canRedo().get());
    EXPECT_FALSE(undo->canUndo().get());

    ASSERT_TRUE(undo->redo());
    EXPECT_EQ(text(0), "First edit");
    EXPECT_EQ(text(1), "");
    EXPECT_EQ(undo->undoCount(), 1u);
    EXPECT_EQ(undo->redoCount(), 0u);

    // Undo during an edit discards that edit.
    ASSERT_TRUE(model->beginEditing(2));
    model->setEditingText(plain("never committed"));
    // An undo during an edit drops the uncommitted text and still undoes the last commit: text(0)
    // returns to the sample's first replica.
    ASSERT_TRUE(undo->undo());
    EXPECT_FALSE(model->editingReplicaID().get());
    EXPECT_EQ(text(2), "Third line");
    EXPECT_EQ(text(0), "Hello **there** friend");

    // A new commit clears the redo stack.
    edit(2, "new");
    EXPECT_EQ(undo->redoCount(), 0u);
    EXPECT_EQ(dirtyCalls, 3); // dirty, clean (save), dirty again
}

TEST_F(ModelFixture, WithoutAnUndoManagerEditsStillWork)
{
    open();
    // Once the fixture drops its undo manager, commits still apply and still mark the document
    // dirty.
    undo.reset();
    edit(0, "x");
    EXPECT_EQ(text(0), "x");
    EXPECT_TRUE(model->isDirty().get());
}

TEST_F(ModelFixture, AnUndoAfterTheModelIsGoneDoesNothing)
{
    open();
    edit(0, "x");
    model.reset();
    // The registered action still runs once the model is gone. It changes nothing and registers no
    // redo step.
    EXPECT_TRUE(undo->undo());
    EXPECT_EQ(undo->redoCount(), 0u);
}

TEST(UndoManager, RegistrationRules)
{
    UndoManager undo;
    std::vector<std::string> log;
    // Each action logs whether it runs as an undo or a redo, then registers itself again. That
    // re-registration is what turns an undo into a redo step, and a redo back into an undo step.
    std::function<void(int)> reg = [&](int n) {
        undo.registerAction([&, n] {
            log.push_back((undo.isUndoing() ? "undo " : "redo ") + std::to_string(n));
            reg(n);
        });
    };
    reg(1);
    reg(2);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.redoCount(), 1u);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(undo.undoCount(), 2u);
    EXPECT_EQ(undo.redoCount(), 0u);
    ASSERT_TRUE(undo.undo());
    reg(3); // a fresh registration clears the redo stack
    EXPECT_EQ(undo.redoCount(), 0u);
    EXPECT_FALSE(undo.redo());
    // Only actions that ran appear. reg(1) and reg(3) are registered but never undone.
    EXPECT_EQ(log, (std::vector<std::string>{"undo 2", "redo 2", "undo 2"}));
}

// Renames and clears

TEST_F(ModelFixture, Renames)
{
    const struct {
        const char* from;
        const char* to;
        Outcome outcome;
        std::vector<std::string> speakers;
        bool dirty;
    } cases[] = {
        {"Anna", "  Anya\t", Outcome::renamed, {"Anya", "Boris"}, true},
        {"Anna", " ", Outcome::unchanged, {"Anna", "Boris"}, false},
        {"Anna", "Anna", Outcome::unchanged, {"Anna", "Boris"}, false},
        {"Anna", "Boris", Outcome::renamed, {"Boris"}, true},
        {"Nobody", "X", Outcome::unchanged, {"Anna", "Boris"}, false},
        {"Anna", "A**: B", Outcome::refused, {"Anna", "Boris"}, false},
        {"Anna", "A\nB", Outcome::refused, {"Anna", "Boris"}, false},
        {"Anna", "A\xE2\x80\xA8" "B", Outcome::refused, {"Anna", "Boris"}, false},
    };
    for (const auto& c : cases) {
        open();
        EXPECT_EQ(model->renameSpeaker(c.from, c.to), c.outcome) << c.to;
        EXPECT_EQ(model->document().get().speakerNames(), c.speakers) << c.to;
        EXPECT_EQ(model->isDirty().get(), c.dirty) << c.to;
        EXPECT_EQ(undo->undoCount(), 0u);
    }
}

TEST_F(ModelFixture, RenameLeavesTheOpenEditAlone)
{
    open();
    ASSERT_TRUE(model->beginEditing(0));
    model->setEditingText(plain("typing"));
    // The rename changes the document while the open edit keeps its replica and its typed runs.
    EXPECT_EQ(model->renameSpeaker("Anna", "Ann"), Outcome::renamed);
    EXPECT_EQ(*model->editingReplicaID().get(), 0);
    EXPECT_EQ(model->editingText().get(), plain("typing"));
}

TEST_F(ModelFixture, Clears)
{
    open("# T\n\n[00:00:01] a\n\n[00:00:02]\n\n[00:00:03] c\n");
    // Replica 1 has no text, so clearing it succeeds without making the document dirty. Unknown id
    // 7 fails.
    EXPECT_TRUE(model->clearReplica(1)); // already empty
    EXPECT_FALSE(model->isDirty().get());
    EXPECT_FALSE(model->clearReplica(7));

    ASSERT_TRUE(model->beginEditing(0));
    model->setEditingText(plain("typed"));
    EXPECT_TRUE(model->clearReplica(2)); // another replica: the edit stays
    EXPECT_EQ(*model->editingReplicaID().get(), 0);
    EXPECT_EQ(text(2), "");
    EXPECT_TRUE(model->clearReplica(0)); // the edited one: discarded, then cleared
    EXPECT_FALSE(model->editingReplicaID().get());
    EXPECT_EQ(text(0), "");
    EXPECT_TRUE(model->isDirty().get());
    // Clears register no undo step.
    EXPECT_EQ(undo->undoCount(), 0u);
}

// Saves

TEST_F(ModelFixture, SaveKeepsTheFilesModeAndUses0600ForANewFile)
{
    // Saving keeps each of these modes on the existing file. Once the file is gone, the new one is
    // created with mode 0600.
    for (const unsigned mode : {0644u, 0600u, 0640u}) {
        open();
        fs::permissions(transcript, static_cast<fs::perms>(mode));
        edit(0, "saved");
        ASSERT_TRUE(model->save());
        EXPECT_EQ(modeOf(transcript), mode);
        EXPECT_FALSE(model->isDirty().get());
    }
    fs::remove(transcript);
    ASSERT_TRUE(model->save());
    EXPECT_EQ(modeOf(transcript), 0600u);
    EXPECT_EQ(TranscriptDocument::parse(readAll(transcript)).replicas[0].text, "saved");
}

TEST_F(ModelFixture, SaveCommitsTheOpenEditAndWritesIt)
{
    open();
    ASSERT_TRUE(model->beginEditing(2));
    model->setEditingText({{"Bold", true}});
    ASSERT_TRUE(model->save());
    // Saving first commits the open edit, which ends it, and then writes the bold run as markdown.
    EXPECT_FALSE(model->editingReplicaID().get());
    EXPECT_NE(readAll(transcript).find("[00:00:09] **Anna**: **Bold**\n"), std::string::npos);
    EXPECT_FALSE(model->saveErrorMessage().get());
}

TEST_F(ModelFixture, AFailedSaveKeepsDirtyAndTheCommittedEdit)
{
    open();
    // A non-empty folder where the file was: the rename fails, for root too.
    fs::remove(transcript);
    // The folder is not empty, so the rename onto it fails.
    test::writeFile(transcript / "blocker", "x");
    ASSERT_TRUE(model->beginEditing(0));
    model->setEditingText(plain("kept"));
    EXPECT_FALSE(model->save());
    EXPECT_TRUE(model->isDirty().get());
    EXPECT_EQ(text(0), "kept");
    // The edit was committed before the write failed. The text stays "kept", the document stays
    // dirty, and the error names the file's path.
    EXPECT_FALSE(model->editingReplicaID().get());
    ASSERT_TRUE(model->saveErrorMessage().get());
    EXPECT_NE(model->saveErrorMessage().get()->find(transcript.string()), std::string::npos);
}

TEST_F(ModelFixture, SaveAsTakesTheTextWhenItBegins)
{
    open();
    fs::permissions(transcript, static_cast<fs::perms>(0644));
    ASSERT_TRUE(model->beginEditing(1));
    model->setEditingText(plain("in the copy"));
    // The request snapshots the text, including the uncommitted edit of replica 1. The later
    // commit to replica 0 does not reach the copy.
    const auto request = model->beginSaveAs();
    EXPECT_EQ(request.suggestedName, "Call 14.30 a-b.md");
    edit(0, "after the dialog opened");
    const fs::path copy = dir / "copy.md";
    ASSERT_TRUE(model->writeCopy(copy, request.text));
    const auto written = TranscriptDocument::parse(readAll(copy));
    EXPECT_EQ(written.replicas[1].text, "in the copy");
    EXPECT_EQ(written.replicas[0].text, "Hello **there** friend");
    // A new copy gets mode 0600. Writing over an existing copy keeps its mode, here 0644.
    EXPECT_EQ(modeOf(copy), 0600u);
    EXPECT_TRUE(model->isDirty().get()); // Save As leaves the document's state alone
    EXPECT_EQ(model->transcriptFile(), transcript);

    fs::permissions(copy, static_cast<fs::perms>(0644));
    ASSERT_TRUE(model->writeCopy(copy, request.text));
    EXPECT_EQ(modeOf(copy), 0644u);
}

// Save As starts in the session's folder, or the nearest folder above it that
// is left (the library), never in the program's working directory.
TEST_F(ModelFixture, SaveAsStartsInTheSessionsFolder)
{
    open();
    // With the session folder removed, Save As starts in its parent, the library.
    EXPECT_EQ(model->beginSaveAs().folder, session);
    fs::remove_all(session);
    EXPECT_EQ(model->beginSaveAs().folder, dir.path()) << "the session went: its library";
}

TEST_F(ModelFixture, SaveAsFailureArrivesLaterAndIsDroppedWhenTheModelIsGone)
{
    open();
    const fs::path blocked = dir / "no-such-folder" / "copy.md";
    // writeCopy returns false at once, while the error message is posted to the main executor and
    // appears only after draining.
    EXPECT_FALSE(model->writeCopy(blocked, "x"));
    EXPECT_FALSE(model->saveErrorMessage().get());
    main.runUntilIdle();
    ASSERT_TRUE(model->saveErrorMessage().get());
    EXPECT_NE(model->saveErrorMessage().get()->find("copy.md"), std::string::npos);

    EXPECT_FALSE(model->writeCopy(blocked, "x"));
    model.reset();
    // The second failure's post still runs after model.reset. It must find the model gone, and the
    // sanitizer would catch any use of the freed model.
    EXPECT_EQ(main.runUntilIdle(), 1); // runs and finds no model (ASan watches)
}

TEST_F(ModelFixture, ReloadOnlyWhenCleanAndNotEditing)
{
    open();
    test::writeFile(transcript, "# New\n\n[00:00:01] fresh\n");
    ASSERT_TRUE(model->beginEditing(0));
    // No reload during an edit.
    EXPECT_FALSE(model->reloadFromDiskIfClean());
    model->discardEdit();
    model->clearReplica(0);
    // No reload while dirty either, so the title is still the sample's.
    EXPECT_FALSE(model->reloadFromDiskIfClean());
    EXPECT_EQ(model->title(), "Call 14:30 a/b");
    ASSERT_TRUE(model->save());
    test::writeFile(transcript, "# New\n\n[00:00:01] fresh\n");
    // Saved and clean, the model reloads the file rewritten on disk.
    EXPECT_TRUE(model->reloadFromDiskIfClean());
    EXPECT_EQ(model->title(), "New");
    EXPECT_EQ(text(0), "fresh");
    fs::remove(transcript);
    // A missing file keeps the loaded document.
    EXPECT_FALSE(model->reloadFromDiskIfClean());
    EXPECT_EQ(model->title(), "New");
}

// Player and current replica

TEST_F(ModelFixture, NoAudioNoPlayer)
{
    open();
    // No audio path means no player, and without a player there is no current replica.
    EXPECT_EQ(model->player(), nullptr);
    EXPECT_FALSE(model->currentReplicaID());
}

TEST_F(ModelFixture, BeginningAnEditSeeksOnlyAPausedPlayer)
{
    open(sample, true);
    ASSERT_NE(model->player(), nullptr);
    EXPECT_EQ(backend->openedFile(), session / "source.m4a");
    ASSERT_TRUE(model->beginEditing(1));
    // A paused player seeks to the start of the replica, given in ms: 00:00:05 becomes 5000.
    EXPECT_EQ(backend->takeCalls(), "seek:5000");
    EXPECT_EQ(*model->currentReplicaID(), 1);
    model->player()->play();
    backend->takeCalls();
    ASSERT_TRUE(model->beginEditing(2));
    // While playing, beginning an edit does not seek, and the time stays at 5 s.
    EXPECT_EQ(backend->takeCalls(), "");
    EXPECT_EQ(model->player()->currentTime().get(), 5);
}

TEST_F(ModelFixture, CurrentReplicaWithOutOfOrderTimeCodes)
{
    // The last time code has Arabic-Indic digits: it is a replica line, but
    // its start reads as 0, so it is current from the beginning.
    open("# T\n\n[00:00:10] a\n\n[00:00:02] b\n\n[00:00:30] c\n\n"
         "[\xD9\xA0\xD9\xA0:\xD9\xA0\xD9\xA0:\xD9\xA0\xD9\xA5] d\n",
         true);
    // The current replica is the last one in file order whose start is at or before the time.
    // Replica 3 starts at 0, so it wins at every time.
    const struct {
        double t;
        std::optional<std::int64_t> id;
    } cases[] = {{0, 3}, {5, 3}, {15, 3}};
    for (const auto& c : cases) {
        model->player()->seek(c.t);
        EXPECT_EQ(model->currentReplicaID(), c.id) << c.t;
    }
    open("# T\n\n[00:00:10] a\n\n[00:00:02] b\n\n[00:00:30] c\n", true);
    const struct {
        double t;
        std::optional<std::int64_t> id;
    } ordered[] = {{0, std::nullopt}, {1.9, std::nullopt}, {2, 1}, {12, 1}, {31, 2}};
    for (const auto& c : ordered) {
        model->player()->seek(c.t);
        EXPECT_EQ(model->currentReplicaID(), c.id) << c.t;
    }
}

TEST_F(ModelFixture, AdjacentReplica)
{
    open();
    // With no edit open, +1 gives the first replica, and −1 and 0 give the last. With an edit
    // open, the step counts from the edited replica, and past either end the result is nullopt.
    EXPECT_EQ(model->adjacentReplicaID(1), 0);
    EXPECT_EQ(model->adjacentReplicaID(-1), 2);
    EXPECT_EQ(model->adjacentReplicaID(0), 2);
    ASSERT_TRUE(model->beginEditing(2));
    EXPECT_EQ(model->adjacentReplicaID(1), std::nullopt);
    EXPECT_EQ(model->adjacentReplicaID(-1), 1);
    ASSERT_TRUE(model->beginEditing(0));
    EXPECT_EQ(model->adjacentReplicaID(-1), std::nullopt);
    open("# empty\n");
    // A document with no replicas has no neighbour in either direction.
    EXPECT_EQ(model->adjacentReplicaID(1), std::nullopt);
}

// The mends: what is saved reads back as what was committed.

TEST_F(ModelFixture, SavedTextsReadBackAsCommitted)
{
    const struct {
        const char* name;
        int replica; // 0 has a speaker, 1 has none
        StyledText typed;
        std::string stored;
    } cases[] = {
        {"replica-line form", 0, plain("one\n[00:01:05] two"), "one\n [00:01:05] two"},
        {"speaker form", 1, {{"Name", true}, {": hi", false}}, " **Name**: hi"},
        {"speaker form with speaker", 0, {{"Name", true}, {": hi", false}}, "**Name**: hi"},
        {"CR LF", 0, plain("a\r\nb"), "a\nb"},
        {"U+2028", 0, plain("a\xE2\x80\xA8[00:00:07] b"), "a\n [00:00:07] b"},
        {"CR VT FF NEL U+2029", 1, plain("a\rb\vc\fd\xC2\x85" "e\xE2\x80\xA9" "f"), "a\nb\nc\nd\ne\nf"},
        {"plain text", 1, plain("[not a time] x"), "[not a time] x"},
    };
    for (const auto& c : cases) {
        open("# T\n\n[00:00:01] **A**: a\n\n[00:00:02] b\n");
        ASSERT_TRUE(model->beginEditing(c.replica));
        model->setEditingText(c.typed);
        ASSERT_TRUE(model->save()) << c.name;
        EXPECT_EQ(text(c.replica), c.stored) << c.name;
        const auto reread = TranscriptDocument::parse(readAll(transcript));
        // The file read back equals the model's document.
        EXPECT_EQ(reread, model->document().get().document()) << c.name;
        reopen();
        ASSERT_TRUE(model->beginEditing(c.replica));
        model->commitEditing();
        // A second commit of the mended text after reopening must change nothing, so the mends are
        // stable.
        EXPECT_FALSE(model->isDirty().get()) << c.name << ": reopening and committing changes nothing";
    }
}

// 1,000 commits on a 5,000-replica transcript: snapshots share what did not change.
TEST_F(ModelFixture, UndoSnapshotsShareUnchangedReplicas)
{
#if OSTREL_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator hides the heap figures";
#else
    std::string file = "# Long\n";
    // 5,000 replicas with mm:ss time codes from k, three speakers in turn, and 180 characters of
    // text each.
    for (int k = 0; k < 5000; ++k)
        file += "\n[00:" + std::string(k / 60 % 60 < 10 ? "0" : "") + std::to_string(k / 60 % 60) + ":"
              + (k % 60 < 10 ? "0" : "") + std::to_string(k % 60) + "] **Speaker " + std::to_string(k % 3)
              + "**: " + std::string(180, 'x') + "\n";
    open(file);
    ASSERT_EQ(model->document().get().replicaCount(), 5000u);
    // uordblks is the number of bytes glibc's malloc has in use.
    const std::size_t before = mallinfo2().uordblks;
    for (int k = 0; k < 1000; ++k) {
        // k × 7 mod 5000 spreads the 1,000 edits over distinct replicas across the document.
        ASSERT_TRUE(model->beginEditing((k * 7) % 5000));
        model->setEditingText(plain("edit " + std::to_string(k)));
        model->commitEditing();
    }
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_EQ(undo->undoCount(), 1000u);
    const double grownMB = (static_cast<double>(after) - static_cast<double>(before)) / 1e6;
    RecordProperty("heap_growth_mb", std::to_string(grownMB));
    // 1,000 full copies of the document would far exceed this 50 MB bound, so passing shows the
    // snapshots share the replicas that did not change.
    EXPECT_LT(grownMB, 50.0);
    // What one deep copy of the document holds, for comparison (×1,000 commits).
    const std::size_t beforeCopy = mallinfo2().uordblks;
    // One deep copy, measured the same way, to print the cost 1,000 full snapshots would have had.
    const TranscriptDocument copy = model->document().get().document();
    const double copyMB = (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(beforeCopy)) / 1e6;
    RecordProperty("deep_copies_of_1000_commits_mb", std::to_string(copyMB * 1000));
    std::printf("heap growth over 1,000 commits: %.1f MB; 1,000 deep copies would hold %.0f MB\n", grownMB,
                copyMB * 1000);
    EXPECT_EQ(copy.replicas.size(), 5000u);
#endif
}

} // namespace
} // namespace ostrel
