// ostrelctl update inline-check / validate-launch: the controller over the
// real updater, defaults and install, as a reviewer runs them.
#include "OstrelApp/Updater/UpdateFixtures.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {


// Members are initialized before the constructor body runs, so env_, key_ and server_ already
// exist there; each test gets its own environment, key, signed build-2 archive and served feed.
class UpdateControllerCommands : public ::testing::Test {
protected:
    UpdateControllerCommands()
    {
        std::ofstream(dir() / "public.b64") << Ed25519::publicKeyBase64(key_.publicKey()) << "\n";
        archive_ = test::makeSignedArchive(dir() / "tree", key_, "2.0", 2);
        server_.serve("/Ostrel-2.tar.xz", archive_);
        server_.serve("/feed.xml", test::feedXML({test::feedItem(2, "2.0", server_.url("/Ostrel-2.tar.xz"),
                                                                 std::int64_t(archive_.size()), test::signatureOf(key_, archive_))}));
    }
    fs::path dir() const { return env_.root(); }
    // more is appended verbatim and must begin with a space.
    std::string inlineCheck(const std::string& more = {}) const
    {
        return "update inline-check --feed " + server_.url("/feed.xml") + " --pubkey " + test::shellWord(dir() / "public.b64")
            + " --install-root " + test::shellWord(dir() / "root") + more;
    }
    std::string validate() const
    {
        return "update validate-launch --install-root " + test::shellWord(dir() / "root") + " --pubkey " + test::shellWord(dir() / "public.b64");
    }

    test::TempEnvironment env_;
    Ed25519::PrivateKey key_ = Ed25519::PrivateKey::generate();
    std::string archive_;
    test::UpdateServer server_;
};

TEST_F(UpdateControllerCommands, InlineCheckHandsOverInstallsAndTheNextLaunchIsChecked)
{
    auto run = test::runOstrelctl(inlineCheck());
    EXPECT_EQ(run.status, 0) << run.err;
    // Without --install the check reports 2.0 and shows the dialog, but installs nothing.
    EXPECT_EQ(run.out, "checkState=checking\nupdateAvailable=2.0\ncheckState=idle\nupdate dialog 2.0\n");
    EXPECT_FALSE(fs::exists(dir() / "root/current")) << "later installs nothing";

    run = test::runOstrelctl(inlineCheck(" --install"));
    EXPECT_EQ(run.status, 0) << run.err;
    // With --install the controller installs, then relaunches the program under the new current
    // link.
    EXPECT_EQ(run.out, "checkState=checking\nupdateAvailable=2.0\ncheckState=idle\nupdate dialog 2.0\nrelaunch "
                  + (dir() / "root/current/bin/Ostrel").string() + "\n");
    // The install sets the didSelfUpdate flag, which validate-launch reads on the next launch.
    EXPECT_EQ(test::runOstrelctl("defaults read com.vendrix.Ostrel.didSelfUpdate").out, "true\n");

    run = test::runOstrelctl(inlineCheck());
    // With build 2 installed the same feed now reads as up to date.
    EXPECT_EQ(run.out, "checkState=checking\ncheckState=upToDate\n");

    // The launch after the install: valid, so the flag goes.
    run = test::runOstrelctl(validate());
    EXPECT_EQ(run.out, "followsUpdate=true mayContinue=true\n");
    // The first validation cleared the flag, so the next launch no longer follows an update.
    EXPECT_EQ(test::runOstrelctl(validate()).out, "followsUpdate=false mayContinue=true\n");

    // Tampered after an update: refused on every launch until repaired.
    ASSERT_EQ(test::runOstrelctl("defaults write com.vendrix.Ostrel.didSelfUpdate --bool true").status, 0);
    const fs::path program = dir() / "root/current/bin/Ostrel";
    const std::string original = test::readFile(program);
    std::ofstream(program, std::ios::app) << "evil\n";
    // A refused launch keeps the flag, so the check repeats on each launch.
    for (int launch = 0; launch < 2; ++launch) {
        run = test::runOstrelctl(validate());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "alert update.tampered.title\nfollowsUpdate=true mayContinue=false\n");
    }
    // Restoring the original bytes makes the tree valid again; the flag is still set, hence
    // followsUpdate=true.
    std::ofstream(program, std::ios::trunc) << original;
    EXPECT_EQ(test::runOstrelctl(validate()).out, "followsUpdate=true mayContinue=true\n");
}

TEST_F(UpdateControllerCommands, BusyAndUnconfigured)
{
    auto run = test::runOstrelctl(inlineCheck(" --busy"));
    EXPECT_EQ(run.status, 0) << run.err;
    // --busy gives the busy alert in place of any check, and still exits with 0.
    EXPECT_EQ(run.out, "alert update.busy.title\n");

    // No feed address: this build does not update itself, and says so.
    run = test::runOstrelctl("update inline-check");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "checkState=offInThisBuild\n");
}

} // namespace
} // namespace ostrel
