/*
 * Tests ReplicaListLogic and ReplicaRowRules in two ways. The static rules (shortcut states,
 * commit on focus change, row fill, rename state, copy text, timecode action) are checked against
 * tables of cases. The stateful logic runs in LogicFixture, which writes a transcript into a
 * temporary folder, builds a TranscriptEditorModel whose player runs on ScriptedMediaBackend, and
 * attaches a Logic whose scroll and focus callbacks are recorded. Deferred work goes through the
 * ManualExecutor `main`, so a test must call runUntilIdle before it can see a step the logic posts
 * for a later turn.
 */
#include "OstrelApp/TranscriptEditor/ReplicaListLogic.hpp"
#include "OstrelApp/TranscriptEditor/ReplicaRowRules.hpp"
#include "OstrelApp/TranscriptEditor/ScriptedMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Logic = ReplicaListLogic;
using Rules = ReplicaRowRules;
using ID = std::optional<std::int64_t>;

// Three replicas with ids 0, 1 and 2 that start at 1, 5 and 9 seconds; the first and third share a
// speaker. The playback tests depend on these times: 1.5 falls in replica 0, 5.5 in replica 1 and
// 9.5 in replica 2.
const char* const sample = "# Call\n"
                           "\n"
                           "[00:00:01] **Anna**: One\n"
                           "\n"
                           "[00:00:05] **Boris**: Two\n"
                           "\n"
                           "[00:00:09] **Anna**: Three\n";

struct LogicFixture : ::testing::Test {
    TempDir dir;
    // The model gets `dir / "s"` as its session folder, and the transcript lives inside it.
    fs::path transcript = dir / "s" / "transcript.md.txt";
    ManualExecutor main;
    // The undo manager is shared so a test can check canUndo after the logic commits an edit.
    std::shared_ptr<UndoManager> undo = std::make_shared<UndoManager>();
    std::shared_ptr<ScriptedMediaBackend> backend = std::make_shared<ScriptedMediaBackend>();
    std::unique_ptr<TranscriptEditorModel> model;
    std::unique_ptr<Logic> logic;
    // Every ScrollRequest the logic emits, in the order it was emitted.
    std::vector<Logic::ScrollRequest> scrolls;
    // Replica ids passed to onFocusRequested, in order.
    std::vector<std::int64_t> focusRequests;

    // Each call replaces the model and the logic, so one test can try several documents in turn.
    void open(const std::string& text = sample, bool audio = true)
    {
        test::writeFile(transcript, text);
        // Every player built for the model uses the fixture's backend and runs on `main`.
        TranscriptEditorModel::PlayerFactory factory = [this](const fs::path& file) {
            return std::make_unique<TranscriptPlayer>(backend, file, main);
        };
        // Passing audio = false gives the model no audio path, and so it has no player.
        model = std::make_unique<TranscriptEditorModel>(dir / "s", transcript,
                                                        audio ? std::optional<fs::path>(dir / "s/a.m4a") : std::nullopt,
                                                        factory, main);
        // The undo manager is set before the logic is built, so commits made through the logic
        // record undo steps.
        model->setUndoManager(undo);
        logic = std::make_unique<Logic>(*model, main);
        // The callbacks are set after construction; InitialValuesScrollNothing shows that building
        // the logic emits no scroll.
        logic->onScroll = [this](const Logic::ScrollRequest& r) { scrolls.push_back(r); };
        logic->onFocusRequested = [this](std::int64_t id) { focusRequests.push_back(id); };
    }
    // These build the exact requests the tests expect: playback scrolls use the centre anchor and
    // editing scrolls use nearest, with the third field matching what the logic sets.
    Logic::ScrollRequest centre(std::int64_t id) { return {id, Logic::ScrollRequest::Anchor::centre, 200}; }
    Logic::ScrollRequest nearest(std::int64_t id) { return {id, Logic::ScrollRequest::Anchor::nearest, 150}; }
};

// Logic::shortcuts returns five flags that are compared in order. The first two are always on. The
// third needs at least one replica and no open edit, the fourth needs everything selected and no
// open edit, and the fifth is on while editing or while everything is selected.
TEST(ReplicaListRules, ShortcutStatesFollowEditingSelectionAndCount)
{
    struct Case {
        bool editing;
        std::size_t count;
        bool allSelected;
        Logic::Shortcuts expected;
    };
    const Case cases[] = {
        {false, 0, false, {true, true, false, false, false}},
        {false, 3, false, {true, true, true, false, false}},
        {false, 3, true, {true, true, true, true, true}},
        {true, 3, false, {true, true, false, false, true}},
        {true, 3, true, {true, true, false, false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Logic::shortcuts(c.editing, c.count, c.allSelected), c.expected)
            << c.editing << " " << c.count << " " << c.allSelected;
}

// A commit happens only when focus goes from some replica editor to none.
TEST(ReplicaListRules, OnlyFocusLeavingEveryReplicaEditorCommits)
{
    EXPECT_TRUE(Logic::commitsOnFocusChange(ID(2), std::nullopt));
    EXPECT_FALSE(Logic::commitsOnFocusChange(ID(2), ID(3)));
    EXPECT_FALSE(Logic::commitsOnFocusChange(std::nullopt, ID(3)));
    EXPECT_FALSE(Logic::commitsOnFocusChange(std::nullopt, std::nullopt));
}

// The order of priority is playing, then all selected, then editing, then hover, then clear.
TEST(ReplicaRowRules, PlayingTintWinsOverSelectionEditingAndHover)
{
    using F = Rules::Fill;
    struct Case {
        bool current, all, editing, hover;
        F fill;
    };
    const Case cases[] = {
        {true, true, true, true, F::playing},      {false, true, true, true, F::allSelected},
        {false, false, true, true, F::editing},    {false, false, false, true, F::hovering},
        {false, false, false, false, F::clear},    {true, false, true, false, F::playing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rules::rowBackground(c.current, c.all, c.editing, c.hover), c.fill);
    // Each fill maps to a fixed accent opacity; editing is not checked here.
    EXPECT_DOUBLE_EQ(Rules::accentOpacity(F::playing), 0.12);
    EXPECT_DOUBLE_EQ(Rules::accentOpacity(F::allSelected), 0.08);
    EXPECT_DOUBLE_EQ(Rules::accentOpacity(F::hovering), 0.05);
    EXPECT_DOUBLE_EQ(Rules::accentOpacity(F::clear), 0.0);
}

// renameState trims the draft and then compares it case-sensitively against the other speakers.
// Names that are canonically equal count as the same. Drafts that the document would refuse come
// out as disabled.
TEST(ReplicaRowRules, RenameStatePredictsTheDocumentsRename)
{
    using S = Rules::RenameState;
    // The third name is written as UTF-8 bytes, so the case marked canonically equal checks a
    // comparison that goes beyond plain byte equality.
    const std::vector<std::string> speakers = {"Anna", "Boris", "Caf\xC3\xA9"};
    struct Case {
        const char* draft;
        S state;
    };
    const Case cases[] = {
        {"Anna", S::apply},             // current name
        {"  Anna\t", S::apply},         // current, trimmed
        {"Vera", S::apply},             // new name
        {"Boris", S::merge},            // another speaker
        {" Boris ", S::merge},          // trimmed before the test
        {"boris", S::apply},            // other case: a new name
        {"Cafe\xCC\x81", S::merge},     // canonically equal to an existing one
        {"", S::disabled},              // blank
        {"   \t", S::disabled},         // only spaces
        {"Bo**:ris", S::disabled},      // refused by the document
        {"Bo\nris", S::disabled},       // a line break, refused
        {"Bo\xE2\x80\xA8ris", S::disabled}, // a Unicode line separator, refused
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rules::renameState("Anna", c.draft, speakers), c.state) << c.draft;
    // renameStateName gives a lowercase label for each state.
    EXPECT_STREQ(Rules::renameStateName(S::merge), "merge");
}

// Only paired `**` markers are removed: in "a **b** c **d" the first pair goes and the unmatched
// trailing marker stays.
TEST(ReplicaRowRules, CopyTextDropsPairedMarkersOnly)
{
    EXPECT_EQ(Rules::copyText("Hello **bold** world"), "Hello bold world");
    EXPECT_EQ(Rules::copyText("a **b** c **d"), "a b c **d");
    EXPECT_EQ(Rules::copyText(""), "");
}

// When the first flag is false the action is disabled. When it is true, the second flag picks
// between playing from the timecode and only seeking.
TEST(ReplicaRowRules, TimecodeActionFollowsThePlayer)
{
    using A = Rules::TimecodeAction;
    EXPECT_EQ(Rules::timecodeAction(true, true), A::playFrom);
    EXPECT_EQ(Rules::timecodeAction(true, false), A::seek);
    EXPECT_EQ(Rules::timecodeAction(false, false), A::disabled);
    EXPECT_EQ(Rules::timecodeAction(false, true), A::disabled);
}

// editAdjacent(step) returns whether the edit moved. With nothing open, +1 opens the first replica
// and -1 opens the last. Stepping past either end returns false and leaves the current edit open.
TEST_F(LogicFixture, EditAdjacentWalksTheDocumentAndStopsAtTheEnds)
{
    // A document with only a title has no replicas, so both directions fail.
    open("# Empty\n");
    EXPECT_FALSE(logic->editAdjacent(1));
    EXPECT_FALSE(logic->editAdjacent(-1));

    open();
    EXPECT_TRUE(logic->editAdjacent(-1)); // nothing edited: the last
    EXPECT_EQ(model->editingReplicaID().get(), ID(2));
    EXPECT_FALSE(logic->editAdjacent(1)); // past the end: stays open
    EXPECT_EQ(model->editingReplicaID().get(), ID(2));
    // Discarding closes the edit, so the next +1 starts again from having nothing open.
    model->discardEdit();
    EXPECT_TRUE(logic->editAdjacent(1)); // nothing edited: the first
    EXPECT_EQ(model->editingReplicaID().get(), ID(0));
    EXPECT_FALSE(logic->editAdjacent(-1));
    EXPECT_EQ(model->editingReplicaID().get(), ID(0));
    EXPECT_TRUE(logic->editAdjacent(1));
    EXPECT_EQ(model->editingReplicaID().get(), ID(1));
}

// Opening an edit is immediate, but focus is deferred: focusedReplica and onFocusRequested change
// only once `main` runs.
TEST_F(LogicFixture, FocusMovesAMainLoopTurnAfterOpening)
{
    open();
    logic->editAdjacent(1);
    EXPECT_EQ(logic->focusedReplica().get(), std::nullopt);
    EXPECT_TRUE(focusRequests.empty());
    main.runUntilIdle();
    EXPECT_EQ(logic->focusedReplica().get(), ID(0));
    EXPECT_EQ(focusRequests, std::vector<std::int64_t>{0});
}

TEST_F(LogicFixture, FocusLossCommitsButEscapeDiscardsFirst)
{
    open();
    logic->editAdjacent(1);
    main.runUntilIdle();
    // The editing text changes only the model's draft; nothing reaches the document until a
    // commit.
    model->setEditingText({{"Changed", false}});
    logic->setFocusedReplica(std::nullopt); // id -> none
    EXPECT_EQ(model->document().get().replica(0).text, "Changed");
    // The commit triggered by focus loss is recorded as an undoable step.
    EXPECT_TRUE(undo->canUndo().get());

    logic->startEditing(1);
    main.runUntilIdle();
    model->setEditingText({{"Typed", false}});
    logic->escape(); // discards, then focus none: nothing to commit
    EXPECT_EQ(model->editingReplicaID().get(), std::nullopt);
    EXPECT_EQ(logic->focusedReplica().get(), std::nullopt);
    EXPECT_EQ(model->document().get().replica(1).text, "Two");

    // id -> id and none -> id commit nothing by themselves.
    logic->startEditing(2);
    main.runUntilIdle();
    model->setEditingText({{"Open", false}});
    // Moving focus from replica 2 to replica 1 commits nothing, so replica 2 keeps its stored
    // text.
    logic->setFocusedReplica(ID(1));
    EXPECT_EQ(model->document().get().replica(2).text, "Three");
}

// copyAllText returns nullopt until everything is selected; after that it equals the model's
// exportText.
TEST_F(LogicFixture, EscapeUnselectsAndCopyAllNeedsTheSelection)
{
    open();
    EXPECT_EQ(logic->copyAllText(), std::nullopt);
    logic->selectAll();
    EXPECT_TRUE(model->allSelected().get());
    EXPECT_EQ(logic->copyAllText(), model->exportText());
    logic->escape();
    EXPECT_FALSE(model->allSelected().get());
}

// An edit that opens scrolls with the nearest anchor even while following playback is off.
TEST_F(LogicFixture, EditingScrollsJustIntoViewWhateverFollowingSays)
{
    open();
    model->setFollowPlayback(false);
    logic->startEditing(2);
    EXPECT_EQ(scrolls, std::vector<Logic::ScrollRequest>{nearest(2)});
    logic->escape(); // a change to none scrolls nothing
    EXPECT_EQ(scrolls.size(), 1u);
}

// Playback scrolls to the centre only while following is on and the player is playing. The
// highlight itself tracks the position whenever the player plays.
TEST_F(LogicFixture, PlaybackScrollsOnlyWhileFollowingAndPlaying)
{
    open();
    auto& player = *model->player();
    player.seek(5.5); // paused: neither playing nor scrolled
    EXPECT_EQ(logic->playingReplicaID(), std::nullopt);
    EXPECT_TRUE(scrolls.empty());

    player.play(); // play after pause: a change from none
    EXPECT_EQ(logic->playingReplicaID(), ID(1));
    EXPECT_EQ(scrolls, std::vector<Logic::ScrollRequest>{centre(1)});

    model->setFollowPlayback(false);
    player.seek(9.5);
    EXPECT_EQ(scrolls.size(), 1u); // the highlight moves, the list stays
    model->setFollowPlayback(true); // turning it on scrolls nothing by itself
    EXPECT_EQ(scrolls.size(), 1u);
    // Seeking back to 1.5 while playing and following gives a centre scroll to replica 0.
    player.seek(1.5);
    EXPECT_EQ(scrolls.back(), centre(0));
}

TEST_F(LogicFixture, InitialValuesScrollNothing)
{
    open();
    model->player()->seek(1.5);
    model->player()->play();
    // Earlier requests are cleared so the checks that follow see only the second logic's output.
    scrolls.clear();
    // A list built while playing takes the playing replica as it stands.
    Logic second(*model, main);
    std::vector<Logic::ScrollRequest> seen;
    second.onScroll = [&](const Logic::ScrollRequest& r) { seen.push_back(r); };
    // Pending work is drained to show that no deferred step scrolls either.
    main.runUntilIdle();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(second.playingReplicaID(), ID(0));
}

// With no audio path the model has no player, so no replica ever counts as playing.
TEST_F(LogicFixture, WithoutAudioNothingPlays)
{
    open(sample, false);
    EXPECT_EQ(logic->playingReplicaID(), std::nullopt);
}

} // namespace
} // namespace ostrel
