// share-file as a reviewer runs it: the file lands in a new private folder of
// the runtime folder, and --clean removes every share folder.
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Returns the permission bits, including setuid, setgid and sticky, so 0600 and 0700 compare
// exactly; the stat result is not checked, and on failure the zeroed struct gives 0.
unsigned modeOf(const fs::path& path)
{
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ShareFileCommand, WritesPrivateCopiesAndCleansThemUp)
{
    test::TempEnvironment env;
    const fs::path runtime = env.root() / "run";
    fs::create_directories(runtime);
    // Owner-only, as an XDG runtime folder is expected to be.
    fs::permissions(runtime, fs::perms::owner_all);
    env.set("XDG_RUNTIME_DIR", runtime.string());
    const fs::path transcript = env.root() / "s" / "transcript.md";
    test::writeFile(transcript, "# Call 14:30 a/b\n\n[00:00:01] **Anna**: Hello\n");

    std::vector<fs::path> written;
    for (int i = 0; i < 2; ++i) {
        const auto run = test::runOstrelctl("share-file --in '" + transcript.string() + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        // The first stdout line is the path of the written copy.
        written.push_back(run.out.substr(0, run.out.find('\n')));
        EXPECT_EQ(written.back().filename(), "Call 14.30 a-b.md");
        // Each copy sits in a folder made directly under the runtime folder.
        EXPECT_EQ(written.back().parent_path().parent_path(), runtime);
        EXPECT_EQ(test::readFile(written.back()), test::readFile(transcript));
        EXPECT_EQ(modeOf(written.back()), 0600u);
        EXPECT_EQ(modeOf(written.back().parent_path()), 0700u);
    }
    EXPECT_NE(written[0].parent_path(), written[1].parent_path());

    const auto clean = test::runOstrelctl("share-file --clean");
    EXPECT_EQ(clean.status, 0);
    // --clean prints how many share folders it removed, one per run above.
    EXPECT_EQ(clean.out, "2\n");
    EXPECT_FALSE(fs::exists(written[0].parent_path()));
    EXPECT_FALSE(fs::exists(written[1].parent_path()));

    // No input is a usage error (2); an input that does not exist is a run failure (1).
    EXPECT_EQ(test::runOstrelctl("share-file").status, 2);
    EXPECT_EQ(test::runOstrelctl("share-file --in '" + (env.root() / "missing").string() + "'").status, 1);
}

} // namespace
} // namespace ostrel
