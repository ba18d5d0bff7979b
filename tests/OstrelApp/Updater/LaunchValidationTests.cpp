/*
 * Tests UpdateController::validateAtLaunch, the check that runs at start-up after a self-update.
 * The fixture builds a per-user install whose "current" link points at versions/7, signs that
 * install, and collects every message the controller presents. The postUpdateFlagKey entry in the
 * user defaults marks a pending self-update, and nothing is checked when it is absent. With the
 * flag set, a valid install clears it; an invalid install keeps it and presents tamperedReinstall
 * on every launch until the files are repaired. The tests also cover the identity of the running
 * program, the pinned key, and defaults stores that fail to write.
 */
#include "OstrelApp/Updater/InstallManifest.hpp"
#include "OstrelApp/Updater/UpdateController.hpp"
#include "OstrelApp/Updater/UpdateFixtures.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

using UpdateMessage = UpdateController::UpdateMessage;

// A per-user install <root>/versions/7 with <root>/current pointing at it,
// signed with a key of the test's own.
class LaunchValidationTest : public ::testing::Test {
protected:
    // Builds and signs version 7 before any test body runs. The relative link target "versions/7"
    // resolves against dir_.
    LaunchValidationTest()
    {
        test::makeVersionTree(version(), "7");
        InstallManifest::write(version(), key_, "7.0", 7);
        fs::create_directory_symlink("versions/7", dir_ / "current");
        // Records messages instead of showing them, so tests can count them and compare their
        // order.
        controller_.presentMessage = [this](UpdateMessage m) { messages_.push_back(m); };
    }

    fs::path version() const { return dir_ / "versions" / "7"; }
    RunningInstall running() const
    {
        // The executable, the install prefix and the pinned public key. All paths go through the
        // "current" link.
        return {dir_ / "current" / "bin" / "Ostrel", dir_ / "current", key_.publicKey()};
    }
    void markSelfUpdate() { defaults_.set(UpdateController::postUpdateFlagKey, true); }
    // Tests only that the key is present, not its value.
    bool flagSet() const { return defaults_.object(UpdateController::postUpdateFlagKey).has_value(); }
    // Writing through version() changes the same file that "current/bin/Ostrel" resolves to.
    void tamperApp() { std::ofstream(version() / "bin" / "Ostrel", std::ios::app) << "evil\n"; }

    test::TempDir dir_;
    Ed25519::PrivateKey key_ = Ed25519::PrivateKey::generate();
    ManualExecutor main_;
    InMemoryUserDefaults defaults_;
    // The alert callback is a no-op, since these tests observe results only through presentMessage
    // and the log.
    UpdateController controller_{main_, defaults_, [](const UpdateAlert&) {}};
    std::vector<UpdateMessage> messages_;
};

TEST_F(LaunchValidationTest, WithoutTheFlagNothingIsChecked)
{
    tamperApp();
    test::LogCapture log;
    // The second install lies outside the updater's layout and has no pinned key; without the flag
    // it is not checked either.
    for (const auto& install : {running(), RunningInstall{"/bin/sh", "/usr", std::nullopt}}) {
        EXPECT_EQ(controller_.validateAtLaunch(install), (LaunchValidation{false, true}));
    }
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(log.contains("updater:"));
}

TEST_F(LaunchValidationTest, ValidInstallFollowsTheUpdateAndClearsTheFlag)
{
    markSelfUpdate();
    EXPECT_EQ(controller_.validateAtLaunch(running()), (LaunchValidation{true, true}));
    EXPECT_FALSE(flagSet());
    EXPECT_TRUE(messages_.empty());
    // The first call cleared the flag, so a second launch skips the check.
    EXPECT_EQ(controller_.validateAtLaunch(running()), (LaunchValidation{false, true})) << "one launch only";
}

TEST_F(LaunchValidationTest, InvalidAppStopsBeforeTheServiceIsHashed)
{
    markSelfUpdate();
    tamperApp();
    // The service file is removed so that any service check would report it, which the log
    // assertion below rules out.
    fs::remove(version() / "bin" / "OstrelService"); // a service check would name it
    test::LogCapture log;
    EXPECT_EQ(controller_.validateAtLaunch(running()), (LaunchValidation{true, false}));
    EXPECT_EQ(messages_, (std::vector<UpdateMessage>{UpdateMessage::tamperedReinstall}));
    EXPECT_TRUE(log.contains("updater: post-update check failed: app: hash of bin/Ostrel"));
    EXPECT_FALSE(log.contains("service:"));
}

TEST_F(LaunchValidationTest, TamperedInstallRefusesEveryLaunchUntilRepaired)
{
    markSelfUpdate();
    std::ofstream(version() / "bin" / "OstrelService", std::ios::app) << "evil\n";
    // The flag survives every refused launch, so each launch repeats the check and presents
    // another message.
    for (int launch = 1; launch <= 3; ++launch) {
        EXPECT_EQ(controller_.validateAtLaunch(running()), (LaunchValidation{true, false})) << launch;
        EXPECT_TRUE(flagSet()) << launch;
    }
    EXPECT_EQ(messages_.size(), 3u);
    // Rebuilds the files, after which the tree matches the manifest signed in the constructor
    // again. The check then passes, clears the flag and presents no new message.
    test::makeVersionTree(version(), "7"); // reinstalled
    EXPECT_EQ(controller_.validateAtLaunch(running()), (LaunchValidation{true, true}));
    EXPECT_FALSE(flagSet());
    EXPECT_EQ(messages_.size(), 3u);
}

TEST_F(LaunchValidationTest, ChecksWhatTheRunningProgramIs)
{
    struct Case {
        const char* name;
        RunningInstall install;
        LaunchValidation result;
        std::string log;
    };
    const auto other = Ed25519::PrivateKey::generate().publicKey();
    // A tree with no "current" link or signed manifest, outside the per-user layout.
    test::makeVersionTree(dir_ / "elsewhere", "7");
    const Case cases[] = {
        {"another program in the install", {version() / "bin" / "OstrelService", dir_ / "current", key_.publicKey()},
         {true, false}, "app: the running program is not the install's bin/Ostrel"},
        {"another key pinned", {running().executable, running().installPrefix, other}, {true, false},
         "app: manifest signature"},
        {"outside a per-user install", {dir_ / "elsewhere" / "bin" / "Ostrel", dir_ / "elsewhere", key_.publicKey()},
         {false, true}, "not installed by the updater"},
        {"no pinned key", {running().executable, running().installPrefix, std::nullopt}, {false, true},
         "not installed by the updater"},
    };
    for (const auto& c : cases) {
        markSelfUpdate();
        messages_.clear();
        test::LogCapture log;
        EXPECT_EQ(controller_.validateAtLaunch(c.install), c.result) << c.name;
        EXPECT_TRUE(log.contains(c.log)) << c.name;
        // The flag is kept exactly when the launch is refused and cleared otherwise, including for
        // installs the updater did not create.
        EXPECT_EQ(flagSet(), !c.result.mayContinue) << c.name;
        EXPECT_EQ(messages_.size(), c.result.mayContinue ? 0u : 1u) << c.name;
    }
}

// A store that holds the flag and refuses every write, like a full disk.
struct ReadOnlyDefaults final : UserDefaults {
    std::optional<DefaultsValue> object(std::string_view key) const override
    {
        if (key == UpdateController::postUpdateFlagKey)
            return DefaultsValue(true);
        return std::nullopt;
    }
    void set(std::string_view, DefaultsValue) override { throw std::runtime_error("disk full"); }
    void remove(std::string_view) override { throw std::runtime_error("disk full"); }
    std::vector<std::string> keys() const override { return {UpdateController::postUpdateFlagKey}; }
};

TEST_F(LaunchValidationTest, FailedWritesOfTheFlagAreLoggedNotThrown)
{
    ReadOnlyDefaults defaults;
    // A separate controller wired to the failing store instead of the fixture's defaults_.
    UpdateController controller{main_, defaults, [](const UpdateAlert&) {}};
    test::LogCapture log;
    // The install is valid, so the launch continues even though clearing the flag fails.
    EXPECT_EQ(controller.validateAtLaunch(running()), (LaunchValidation{true, true}));
    EXPECT_TRUE(log.contains("updater: could not clear the self-update mark: disk full"));
    // willRelaunch tries to set the flag; the failure is expected to be logged, not thrown.
    EXPECT_NO_THROW(controller.willRelaunch());
    EXPECT_TRUE(log.contains("updater: could not mark the self-update: disk full"));
}

} // namespace
} // namespace ostrel
