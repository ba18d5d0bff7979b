// The Updater as the program runs it: state on the main executor, the feed
// and the install on a worker thread, results hopping back. Also under TSan.
#include "OstrelApp/Updater/UpdateFixtures.hpp"
#include "OstrelApp/Updater/UpdateUserDriver.hpp"
#include "OstrelApp/Updater/Updater.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelPlatform/Net/UpdateTransport.hpp"
#include "Support/Patience.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

// Runs a whole cycle with no person involved: showFound calls installFound right away, and
// cycleFinished stores the result the test waits for.
struct Outcome : UpdaterDelegate, UpdateUserDriver {
    Updater* updater = nullptr;
    bool finished = false;
    bool relaunching = false;
    std::optional<UpdaterError> error;
    double lastProgress = 0;

    void cycleFinished(const std::optional<UpdaterError>& e) override
    {
        finished = true;
        error = e;
    }
    void willRelaunch() override { relaunching = true; }
    // Depends on updater being set before the first find.
    void showFound(const std::string&, const std::string&, const std::string&) override { updater->installFound(); }
    void showUpToDate() override {}
    void showProgress(double f) override { lastProgress = f; }
    void showRefusal(const std::string&) override {}
    void showMessage(const std::string&) override {}
    void dismiss() override {}
};

// Points the feed at the local server and sets the key and layout; build and version keep
// UpdaterConfig's defaults.
UpdaterConfig configFor(const test::UpdateServer& server, const Ed25519::PublicKey& key, const fs::path& root)
{
    UpdaterConfig config;
    config.feedURL = server.url("/feed.xml");
    config.publicKey = Ed25519::publicKeyBase64(key);
    config.layout = InstallLayout{root};
    return config;
}

TEST(UpdaterThreads, InstallsWithTheWorkOnAWorkerThread)
{
    test::TempEnvironment env;
    const auto key = Ed25519::PrivateKey::generate();
    const fs::path root = env.root() / "ostrel";
    fs::create_directories(root);
    const std::string archive = test::makeSignedArchive(env.root() / "scratch", key, "2.0", 2);
    test::UpdateServer server;
    server.serve("/a.tar.xz", archive);
    server.serve("/feed.xml", test::feedXML({test::feedItem(2, "2.0", server.url("/a.tar.xz"), std::int64_t(archive.size()),
                                                            test::signatureOf(key, archive))}));

    ManualExecutor main;
    HttpUpdateTransport transport;
    Outcome outcome;
    {
        // The scope ends before the assertions, so the updater and the worker thread are both gone
        // when the checks run.
        SerialQueue worker("com.vendrix.ostrel.updater");
        // Updater state lives on main, which only the test thread runs; fetch, download and
        // install go to the worker.
        Updater updater(main, worker, transport, configFor(server, key.publicKey(), root), outcome);
        outcome.updater = &updater;
        updater.setUserDriver(&outcome);
        ASSERT_FALSE(updater.start());
        updater.checkInteractively();
        // Pumps main until the cycle reports or patience runs out, sleeping briefly so the worker
        // can post its results.
        const auto deadline = std::chrono::steady_clock::now() + test::patience();
        while (!outcome.finished && std::chrono::steady_clock::now() < deadline) {
            main.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_TRUE(outcome.relaunching);
    // The switch is visible on disk from the test thread.
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/2");
}

TEST(UpdaterThreads, GoingAwayMidCycleDropsTheResult)
{
    test::TempEnvironment env;
    test::UpdateServer server;
    server.serve("/feed.xml", test::feedXML({}));
    ManualExecutor main;
    HttpUpdateTransport transport;
    Outcome outcome;
    {
        SerialQueue worker("com.vendrix.ostrel.updater");
        // The root is the temp directory and the key is unrelated, which does not matter because
        // the feed has no items.
        Updater updater(main, worker, transport,
                        configFor(server, Ed25519::PrivateKey::generate().publicKey(), env.root()), outcome);
        ASSERT_FALSE(updater.start());
        updater.probeInBackground();
        worker.sync([] {}); // the fetch has run and posted its result
    }
    main.runUntilIdle(); // the result finds no Updater and does nothing
    // Not even an error finish reached outcome.
    EXPECT_FALSE(outcome.finished);
}

} // namespace
} // namespace ostrel
