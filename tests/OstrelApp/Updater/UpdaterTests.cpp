/*
 * Tests the Updater's scheduling and cycle logic on one manual executor with a fake transport, so
 * time and work advance only when the test says. Recorder acts as both delegate and user driver.
 * It turns each callback into a string, so tests compare exact event sequences, and it samples
 * canCheckNow at the moment a cycle finishes. The fixture runs as build 4 against a feed offering
 * build 5, and offer() swaps in a really signed archive when the install path matters. Cases cover
 * refused starts, the probe timetable, retries, interactive dialogs, refused and failed installs,
 * and relaunch after a switch.
 */
#include "OstrelApp/Updater/UpdateFixtures.hpp"
#include "OstrelApp/Updater/UpdateUserDriver.hpp"
#include "OstrelApp/Updater/Updater.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelPlatform/Net/UpdateTransport.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

// fetch returns feed, or throws a transport error when fail is set. download writes archive to the
// given descriptor and returns its size, or throws when archive is empty.
class FakeTransport : public UpdateTransport {
public:
    std::string feed;
    bool fail = false;
    int fetches = 0;
    std::string fetch(const std::string&, std::uint64_t, std::stop_token) override
    {
        // Counted before the fail check, so a failed fetch still counts; the retry test relies on
        // this.
        ++fetches;
        if (fail)
            throw OstrelDownloadError::transport("the update feed", "connection refused");
        return feed;
    }
    std::string archive; // empty: the download fails
    std::int64_t download(const std::string&, int fd, std::uint64_t, const std::function<void(double)>&, std::stop_token) override
    {
        if (archive.empty())
            throw OstrelDownloadError::transport("the update archive", "not here");
        // A short write throws rather than reporting a smaller size.
        if (::write(fd, archive.data(), archive.size()) != ssize_t(archive.size()))
            throw std::runtime_error("cannot write");
        return std::int64_t(archive.size());
    }
};

// One object implementing both interfaces sees delegate and dialog events interleaved in their
// real order. refuseCheck and refuseInstall are returned as they are from mayCheck and mayInstall,
// which lets a test veto either step.
struct Recorder : UpdaterDelegate, UpdateUserDriver {
    Updater* updater = nullptr;
    std::vector<std::string> events;
    std::optional<UpdaterError> refuseCheck;
    std::optional<bool> canCheckAtFinish;

    std::optional<UpdaterError> refuseInstall;
    std::optional<UpdaterError> mayCheck() override { return refuseCheck; }
    std::optional<UpdaterError> mayInstall() override { return refuseInstall; }
    void found(const std::string& v) override { events.push_back("found " + v); }
    // The reason is logged as its integer, so tests expect "none 1" or "none 2".
    void foundNone(NoUpdateReason r, const std::string&) override { events.push_back("none " + std::to_string(int(r))); }
    void cycleFinished(const std::optional<UpdaterError>& e) override
    {
        // Sampled inside the callback, which shows whether the cycle already counts as over when
        // the delegate hears of it.
        canCheckAtFinish = updater->canCheckNow();
        events.push_back(e ? "finished error " + std::to_string(e->code) : "finished");
    }
    void willRelaunch() override { events.push_back("relaunch"); }
    void showFound(const std::string& v, const std::string& current, const std::string&) override
    {
        events.push_back("dialog found " + v + " over " + current);
    }
    void showUpToDate() override { events.push_back("dialog up to date"); }
    // Progress is dropped, so install sequences contain no progress events.
    void showProgress(double) override {}
    void showRefusal(const std::string& text) override { events.push_back("dialog refusal " + text); }
    void showMessage(const std::string& text) override { events.push_back("dialog message " + text); }
    void dismiss() override { events.push_back("dialog closed"); }
};


class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest()
    {
        fs::create_directories(env_.root() / "ostrel");
        transport_.feed = feedWith(5);
        // cycleFinished calls canCheckNow through this pointer, so it must be set before any cycle
        // can finish.
        recorder_.updater = &updater_;
        updater_.setUserDriver(&recorder_);
    }
    static std::string feedWith(std::int64_t build)
    {
        // One item with a fixed URL, length 10 and test::zeroSignature. transport_.archive stays
        // empty until offer(), so an install from this feed fails at download.
        return test::feedXML({test::feedItem(build, "v" + std::to_string(build), "https://example.org/a.tar.xz", 10, test::zeroSignature)});
    }
    // Offers `archive` as build 5, signed with the configured key.
    void offer(const std::string& archive)
    {
        transport_.archive = archive;
        transport_.feed = test::feedXML({test::feedItem(5, "v5", "https://example.org/a.tar.xz",
                                                        std::int64_t(archive.size()), test::signatureOf(key_, archive))});
    }
    // Claims build 4 / "v4" with a layout under the temp root. The public key is the fixture's, so
    // archives from offer() verify.
    UpdaterConfig config()
    {
        UpdaterConfig c;
        c.feedURL = "https://example.org/feed.xml";
        c.publicKey = Ed25519::publicKeyBase64(key_.publicKey());
        c.layout = InstallLayout{env_.root() / "ostrel"};
        c.currentBuild = 4;
        c.currentVersion = "v4";
        return c;
    }
    // Returns and clears the log, so each check sees only what happened since the last take.
    std::vector<std::string> take() { return std::exchange(recorder_.events, {}); }

    test::TempEnvironment env_;
    Ed25519::PrivateKey key_ = Ed25519::PrivateKey::generate();
    // Passed as both main and worker executor, so fetches and callbacks run only inside advance or
    // runUntilIdle, one after another.
    ManualExecutor main_;
    FakeTransport transport_;
    Recorder recorder_;
    // Declared last, so it is built after the key, transport and recorder it uses and destroyed
    // before them.
    Updater updater_{main_, main_, transport_, config(), recorder_};
};

TEST_F(UpdaterTest, StartRefusesWhatItCannotUpdate)
{
    struct Case {
        const char* name;
        std::function<void(UpdaterConfig&)> change;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no feed", [](UpdaterConfig& c) { c.feedURL.clear(); }, 1, "updates are not configured in this build"},
        {"no key", [](UpdaterConfig& c) { c.publicKey.clear(); }, 1, "updates are not configured in this build"},
        {"system install", [](UpdaterConfig& c) { c.layout.reset(); }, 2, "updates are managed by the system"},
    };
    for (const auto& c : cases) {
        auto cfg = config();
        c.change(cfg);
        // Each case gets its own updater; start reports refusal by returning the error, not by
        // throwing.
        Updater updater(main_, main_, transport_, cfg, recorder_);
        const auto error = updater.start();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code, c.code) << c.name;
        EXPECT_EQ(error->message, c.message) << c.name;
        EXPECT_FALSE(updater.canCheckNow()) << c.name;
    }
    // updater_ shares main_ but was never started, so zero pending shows that none of the refused
    // starts scheduled anything.
    EXPECT_EQ(main_.pending(), 0); // nothing scheduled
}

TEST_F(UpdaterTest, ProbesAMinuteAfterStartThenDaily)
{
    ASSERT_FALSE(updater_.start());
    main_.advance(std::chrono::seconds(59));
    EXPECT_EQ(transport_.fetches, 0);
    // The first probe fires exactly 60 seconds after start.
    main_.advance(std::chrono::seconds(1));
    EXPECT_EQ(transport_.fetches, 1);
    EXPECT_EQ(take(), (std::vector<std::string>{"found v5", "finished"})); // a find only reports
    // The next probe is due 24 hours after the first one.
    main_.advance(std::chrono::hours(24) - std::chrono::seconds(1));
    EXPECT_EQ(transport_.fetches, 1);
    main_.advance(std::chrono::seconds(1));
    EXPECT_EQ(transport_.fetches, 2);
}

TEST_F(UpdaterTest, FailedOrRefusedProbesRetryInAnHour)
{
    ASSERT_FALSE(updater_.start());
    transport_.fail = true;
    main_.advance(std::chrono::seconds(60));
    // A transport failure ends the cycle with code 3, and the retry comes an hour later.
    EXPECT_EQ(take(), (std::vector<std::string>{"finished error 3"}));
    transport_.fail = false;
    // mayCheck is asked before fetch, so a refusal leaves the count unchanged and still
    // reschedules an hour out.
    recorder_.refuseCheck = UpdaterError{UpdaterError::refused, "busy"};
    main_.advance(std::chrono::hours(1));
    EXPECT_EQ(transport_.fetches, 1); // refused before fetching
    recorder_.refuseCheck.reset();
    main_.advance(std::chrono::hours(1));
    EXPECT_EQ(transport_.fetches, 2);
    EXPECT_EQ(take(), (std::vector<std::string>{"found v5", "finished"}));
}

TEST_F(UpdaterTest, CanCheckNowIsFalseDuringACycleAndTrueAtItsEnd)
{
    ASSERT_FALSE(updater_.start());
    EXPECT_TRUE(updater_.canCheckNow());
    updater_.probeInBackground();
    EXPECT_FALSE(updater_.canCheckNow());
    // While a probe is pending a second request is dropped, so only one fetch happens.
    updater_.probeInBackground(); // ignored while one runs
    main_.runUntilIdle();
    EXPECT_EQ(transport_.fetches, 1);
    EXPECT_EQ(recorder_.canCheckAtFinish, true);
    EXPECT_TRUE(updater_.canCheckNow());
}

TEST_F(UpdaterTest, ReportsWhyNothingWasFound)
{
    ASSERT_FALSE(updater_.start());
    struct Case {
        std::int64_t feedBuild;
        std::vector<std::string> events;
    };
    // Build 4 equals the running build and reports reason 1; build 3 is older and reports reason
    // 2.
    const Case cases[] = {
        {4, {"none 1", "finished"}},
        {3, {"none 2", "finished"}}, // no downgrade is offered
    };
    for (const auto& c : cases) {
        transport_.feed = feedWith(c.feedBuild);
        updater_.probeInBackground();
        main_.runUntilIdle();
        EXPECT_EQ(take(), c.events) << c.feedBuild;
    }
    // A feed with no items is an error with the same code 3 as a transport failure, not a "none"
    // report.
    transport_.feed = "<rss><channel/></rss>";
    updater_.probeInBackground();
    main_.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{"finished error 3"}));
}

TEST_F(UpdaterTest, InteractiveCheckShowsTheDialogAndLaterEndsTheCycle)
{
    ASSERT_FALSE(updater_.start());
    updater_.checkInteractively();
    main_.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{"found v5", "dialog found v5 over v4"}));
    // The cycle stays open while the dialog is; later() closes the dialog and finishes without
    // error.
    EXPECT_FALSE(updater_.canCheckNow()); // the dialog is open
    updater_.later();
    EXPECT_EQ(take(), (std::vector<std::string>{"dialog closed", "finished"}));
    EXPECT_TRUE(updater_.canCheckNow());

    transport_.feed = feedWith(4);
    updater_.checkInteractively();
    main_.runUntilIdle();
    // An interactive up-to-date check shows its dialog and ends the cycle at once.
    EXPECT_EQ(take(), (std::vector<std::string>{"none 1", "dialog up to date", "finished"}));
}

TEST_F(UpdaterTest, AFailedInstallIsShownAndEndsTheCycle)
{
    ASSERT_FALSE(updater_.start());
    updater_.checkInteractively();
    main_.runUntilIdle();
    take();
    // The fake transport has no archive, so the download throws: the user gets a message and the
    // cycle ends with code 4.
    updater_.installFound();
    main_.runUntilIdle();
    const auto events = take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].starts_with("dialog message ")) << events[0];
    EXPECT_EQ(events[1], "finished error 4");
    // Staging is removed after the failed download.
    EXPECT_FALSE(fs::exists(env_.root() / "ostrel" / ".staging"));
}

TEST_F(UpdaterTest, ARefusedInstallKeepsTheOfferOpen)
{
    ASSERT_FALSE(updater_.start());
    // Correctly signed bytes that are not an archive: the failure can only come at unpacking.
    offer("signed, but not an archive");
    updater_.checkInteractively();
    main_.runUntilIdle();
    take();
    // mayInstall vetoes before anything is staged, and the reason goes to the open dialog.
    recorder_.refuseInstall = UpdaterError{UpdaterError::refused, "busy recording"};
    updater_.installFound();
    main_.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{"dialog refusal busy recording"}));
    EXPECT_FALSE(updater_.canCheckNow()); // still the same cycle
    EXPECT_FALSE(fs::exists(env_.root() / "ostrel" / ".staging"));

    recorder_.refuseInstall.reset();
    updater_.installFound(); // now it gets to unpacking, which fails
    main_.runUntilIdle();
    const auto events = take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].starts_with("dialog message unsafe or damaged archive")) << events[0];
    EXPECT_EQ(events[1], "finished error 4");
}

TEST_F(UpdaterTest, InstallSwitchesThenAnnouncesAndRelaunchesTheNewProgram)
{
    const fs::path root = env_.root() / "ostrel";
    // Unlike the other tests, this one puts a real signed build 4 behind `current`.
    test::makeVersionTree(root / "versions/4", "v4");
    InstallManifest::write(root / "versions/4", key_, "v4", 4);
    fs::create_symlink("versions/4", root / "current");
    std::vector<fs::path> relaunched;
    // Replaces the relaunch action with one that records the program path and logs "relaunched",
    // so its place among the events can be checked.
    updater_.setRelaunch([&](const fs::path& program) {
        relaunched.push_back(program);
        recorder_.events.push_back("relaunched");
    });
    ASSERT_FALSE(updater_.start());
    offer(test::makeSignedArchive(env_.root() / "scratch", key_, "v5", 5));
    updater_.checkInteractively();
    main_.runUntilIdle();
    take();
    updater_.installFound();
    main_.runUntilIdle();
    // willRelaunch and the dialog close come before the cycle ends, and the relaunch itself comes
    // last.
    EXPECT_EQ(take(), (std::vector<std::string>{"relaunch", "dialog closed", "finished", "relaunched"}));
    // The program is reached through `current`, so it is whichever version the link now names.
    EXPECT_EQ(relaunched, (std::vector<fs::path>{root / "current/bin/Ostrel"}));
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/5");
}

TEST_F(UpdaterTest, ConfigFromTheRunningProgramAndAPutOffRelaunch)
{
    const fs::path root = env_.root() / "ostrel";
    for (const int build : {4, 5}) {
        const auto dir = root / "versions" / std::to_string(build);
        test::makeVersionTree(dir, "v" + std::to_string(build));
        InstallManifest::write(dir, key_, "v" + std::to_string(build), build);
    }
    fs::create_symlink("versions/5", root / "current"); // 5 installed, 4 still running

    // fromBuild starts from the running program's path. The layout comes from its install, while
    // build and version come from that program's own version directory, not from what `current`
    // names.
    const auto config = UpdaterConfig::fromBuild(root / "versions/4/bin/Ostrel");
    ASSERT_TRUE(config.layout);
    EXPECT_EQ(config.layout->root, fs::canonical(root));
    EXPECT_EQ(config.currentBuild, 4);
    EXPECT_EQ(config.currentVersion, "v4");
    // A program outside any install gives no layout.
    EXPECT_FALSE(UpdaterConfig::fromBuild(env_.root() / "elsewhere/bin/Ostrel").layout);

    // updater_ uses config(), which is build 4, over the same root where `current` now names 5.
    ASSERT_FALSE(updater_.start()); // runs as build 4
    transport_.feed = feedWith(5);
    updater_.probeInBackground();
    main_.runUntilIdle();
    // Reported with reason 1, the same as an equal build.
    EXPECT_EQ(take(), (std::vector<std::string>{"none 1", "finished"})); // 5 is already in place
}

} // namespace
} // namespace ostrel
