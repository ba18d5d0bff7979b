// ostrelctl library change as a reviewer runs it: the verdicts, the alerts
// with their arguments, the stored folder afterwards and the move itself.
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh TempEnvironment whose old root, home/Old, holds three session folders (a,
// b and c), each with its own meta.json.
class LibraryChangeCommand : public ::testing::Test {
protected:
    LibraryChangeCommand()
    {
        for (const std::string name : {"a", "b", "c"})
            test::writeFile(oldRoot / name / "meta.json", "{}");
    }
    // Every command ends with --library naming the old root, so each run starts from that root as
    // the current library. The arguments arrive already shell-quoted by the caller.
    test::OstrelctlRun change(const std::string& arguments)
    {
        return test::runOstrelctl("library change " + arguments + " --library '" + oldRoot.string() + "'");
    }
    // The stored folder, as `ostrelctl settings load` reads it.
    std::optional<std::string> stored()
    {
        const auto run = test::runOstrelctl("settings load");
        // Parsing runs with exceptions off, so output that is not JSON becomes a discarded value.
        // That value fails is_object, and the method then returns nullopt, just as it does when
        // the key is absent.
        const auto settings = nlohmann::json::parse(run.out, nullptr, false);
        if (!settings.is_object() || !settings.contains("libraryFolderPath"))
            return std::nullopt;
        return settings["libraryFolderPath"].get<std::string>();
    }

    test::TempEnvironment env;
    // This relies on member order: env is declared first and so is built before this initializer
    // calls env.home(). Swapping the two fields would read env before it exists.
    fs::path oldRoot = env.home() / "Old";
};

TEST_F(LibraryChangeCommand, RefusalsPrintTheirAlertAndStoreTheOldRoot)
{
    struct Case {
        std::string arguments;
        std::string out;
    };
    test::writeFile(env.home() / "plain", "x");
    // The old root with a trailing slash and ~/Old both name the current root, so each prints only
    // "unchanged". ~/plain is a file, so no folder can be made under it, and the alert repeats the
    // path as it was typed.
    const std::vector<Case> cases = {
        {"'" + oldRoot.string() + "/'", "unchanged\n"},
        {"'~/Old'", "unchanged\n"},
        {"'~/New' --status transcribing", "refused busy\nalert settings.libraryFolder.busy.transcribing.title\n"},
        {"'~/New' --status error --batch-unfinished",
         "refused busy\nalert settings.libraryFolder.busy.transcribing.title\n"},
        {"'~/New' --status recording", "refused busy\nalert settings.libraryFolder.busy.recording.title\n"},
        {"'~/New' --dirty-editor", "refused editors\nalert alert.libraryFolder.editors.title\n"},
        {"'~/plain/New'", "refused unusable\nalert alert.libraryFolder.unusable.title \"~/plain/New\"\n"},
    };
    for (const auto& c : cases) {
        const auto run = change(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments << run.err;
        EXPECT_EQ(run.out, c.out) << c.arguments;
        // Only refusals are checked for the stored folder. An "unchanged" run is not.
        if (c.out.starts_with("refused")) {
            EXPECT_EQ(stored(), oldRoot.string()) << c.arguments;
        }
    }
    // None of the refused changes may have created the new folder.
    EXPECT_FALSE(fs::exists(env.home() / "New"));
    // A status value outside those the cases use ends as a usage error with exit 2, not as a
    // verdict.
    EXPECT_EQ(change("'~/New' --status sleeping").status, 2);
}

// A folder whose path is not UTF-8 text cannot be stored: the change is
// refused as unusable and nothing moves (the stored folder, still absent,
// would otherwise send the sessions to the default root).
TEST_F(LibraryChangeCommand, AFolderTheSettingsCannotHoldIsRefusedAndNothingMoves)
{
    // The path ends in two bytes that are not valid UTF-8. The printed alert shows each of them as
    // U+FFFD.
    const auto run = change("'~/Zvonki-\xc7\xe2'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "refused unusable\nalert alert.libraryFolder.unusable.title \"~/Zvonki-\ufffd\ufffd\"\n");
    // Nothing was stored before this run, and the refusal stores nothing either.
    EXPECT_EQ(stored(), std::nullopt);
    for (const std::string name : {"a", "b", "c"})
        EXPECT_TRUE(fs::exists(oldRoot / name / "meta.json")) << name;
    // Nothing was created under home/Documents either.
    EXPECT_FALSE(fs::exists(env.home() / "Documents"));
}

TEST_F(LibraryChangeCommand, AnAcceptedChangeMovesTheSessionFoldersOnly)
{
    // This is a nested path outside home that the test never creates beforehand.
    const fs::path newRoot = env.root() / "elsewhere/Library";
    // This is a plain file, not a folder with meta.json, so moved=3 counts only a, b and c.
    test::writeFile(oldRoot / "notes.txt", "not a session");
    const auto run = change("'" + newRoot.string() + "' --status idle");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "accepted\nmigrated moved=3 failed=0\n");
    EXPECT_EQ(stored(), newRoot.string());
    for (const std::string name : {"a", "b", "c"}) {
        EXPECT_TRUE(fs::exists(newRoot / name / "meta.json")) << name;
        EXPECT_FALSE(fs::exists(oldRoot / name)) << name;
    }
    // The move leaves the non-session file behind in the old root.
    EXPECT_TRUE(fs::exists(oldRoot / "notes.txt"));
}

} // namespace
