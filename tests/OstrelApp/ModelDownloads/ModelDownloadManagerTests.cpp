/*
 * Tests the model download manager against a local hub server and a test main loop that the tests
 * drive with runUntil and runPending. download() returns a Subscription whose subscriber gets
 * throttled progress fractions and an end, delivered on the main loop; requests for a pack already
 * being fetched share its transfer. Options replace the hub address, the clock, the stall limit,
 * the transfer itself and the installed hook. The tests then check the disk: a failed or cancelled
 * run leaves the pack not present and no hidden temporary entries, and observers of active
 * downloads and of packs hear each change.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/ModelDownloads/ModelDownloadManager.hpp"
#include "OstrelPlatform/Net/HubServer.hpp"
#include "OstrelPlatform/Net/OstrelDownloadError.hpp"
#include "Support/ModelFileFixtures.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestMainLoop.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>

using namespace ostrel;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using End = ModelDownloadEnd;

namespace {

// EngineKind converts to ModelPack, so one pack value serves every download call.
const ModelPack whisper = EngineKind::whisper;
const ModelSpec whisperSpec = ModelCatalog::spec(EngineKind::whisper);

// One listing entry in the form the hub serves: type, path and size.
Json entry(const std::string& path, size_t size) { return Json{{"type", "file"}, {"path", path}, {"size", size}}; }

// A clock that moves only when told (from any thread).
class StepClock final : public MonotonicClock {
public:
    // The tick count is atomic because the transfer's worker reads it while the test thread, or
    // the transfer itself, advances it.
    std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(now_.load()); }
    void advance(std::chrono::milliseconds d) { now_ += std::chrono::nanoseconds(d).count(); }

private:
    std::atomic<int64_t> now_{0};
};

// What one subscriber saw.
struct Seen {
    std::vector<double> progress;
    std::vector<End> ends;
    // The lambdas capture this, so a Seen must outlive its subscriptions and keep its address; the
    // cancel test resets one in place with `seen = {}` for that reason.
    ModelDownloadManager::Subscriber subscriber()
    {
        return {[this](double f) { progress.push_back(f); }, [this](const End& e) { ends.push_back(e); }};
    }
};

// Lists every entry under dir whose name starts with a dot. A missing dir or a failed step stops
// the walk through the error code instead of throwing, so a missing folder yields an empty list.
std::vector<std::string> hiddenEntries(const fs::path& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("."))
            out.push_back(it->path().string());
    return out;
}

// Requests are matched by suffix, such as "/extra.bin" or the listing's "recursive=1".
size_t countOf(const std::vector<std::string>& requests, const std::string& suffix)
{
    return size_t(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) { return r.ends_with(suffix); }));
}

class ModelDownloadManagerTest : public ::testing::Test {
protected:
    // The whole whisper pack: its markers and one more file, the markers first in the listing.
    void serveWhisper(const std::string& extraBody = "weights")
    {
        // Each marker's body is its own name and its listed size is that name's length, so every
        // listed size matches what is served.
        Json listing = Json::array();
        for (const auto& marker : whisperSpec.markers) {
            listing.push_back(entry(marker, marker.size()));
            hub.file(whisperSpec.repo, marker, {marker});
        }
        listing.push_back(entry("extra.bin", extraBody.size()));
        hub.file(whisperSpec.repo, "extra.bin", {extraBody});
        hub.listing(whisperSpec.repo, listing);
    }

    // A null clock leaves the option unset.
    ModelDownloadManager::Options options(const MonotonicClock* clock = nullptr)
    {
        ModelDownloadManager::Options o;
        o.hubBaseURL = hub.base();
        o.clock = clock;
        return o;
    }

    test::TempDir tmp;
    test::HubServer hub;
    test::TestMainLoop main;
    fs::path root = tmp / "models";
    fs::path pack = root / whisperSpec.dirName;
};

// Three subscribers on one pack: the one dropped before any delivery hears nothing, the other two
// see the same progress and one success each. With the clock frozen the throttle lets at most the
// first and the final report through. Each file and the listing are requested once.
TEST_F(ModelDownloadManagerTest, TwoSubscribersShareOneTransfer)
{
    serveWhisper();
    StepClock frozen; // time stands still: the first report and the final one go through
    ModelDownloadManager manager(main, root, options(&frozen));
    Seen first, second, dropped;
    std::vector<ModelDownloadManager::Active> activity;
    const Subscription watching = manager.observeActive([&](const auto& a) { activity.push_back(a); });

    const Subscription a = manager.download(whisper, first.subscriber());
    const Subscription b = manager.download(whisper, second.subscriber());
    Subscription c = manager.download(whisper, dropped.subscriber());
    // Resetting the subscription unsubscribes it before the main loop runs.
    c.reset();
    EXPECT_TRUE(manager.isDownloading(whisper));
    EXPECT_FALSE(manager.isDownloading(AuxModel::ruNER));
    main.runUntil([&] { return !first.ends.empty(); });

    EXPECT_EQ(first.ends, std::vector<End>{End{}});
    EXPECT_EQ(second.ends, std::vector<End>{End{}});
    EXPECT_TRUE(dropped.ends.empty());
    EXPECT_TRUE(dropped.progress.empty());
    EXPECT_EQ(first.progress, second.progress);
    ASSERT_FALSE(first.progress.empty());
    EXPECT_LE(first.progress.size(), 2u);
    EXPECT_EQ(first.progress.back(), 1.0);
    EXPECT_TRUE(ModelCatalog::isPresent(EngineKind::whisper, root));
    EXPECT_FALSE(manager.isDownloading(whisper));

    const auto requests = hub.requests();
    EXPECT_EQ(countOf(requests, "recursive=1"), 1u);
    for (const auto& marker : whisperSpec.markers)
        EXPECT_EQ(countOf(requests, "/" + marker), 1u) << marker;
    EXPECT_EQ(countOf(requests, "/extra.bin"), 1u);
    // The rows' view: the pack appears at 0, follows the reports and leaves before the ends.
    ASSERT_GE(activity.size(), 2u);
    // The activity observer first sees the pack at 0.0 and last sees an empty set.
    EXPECT_EQ(activity.front(), (ModelDownloadManager::Active{{whisper, 0.0}}));
    EXPECT_TRUE(activity.back().empty());
}

TEST_F(ModelDownloadManagerTest, AFailedFileLeavesTheMarkersOutAndARetryFetchesOnlyWhatIsMissing)
{
    // Listing order puts two markers first; the 404 comes before the last marker.
    const auto& markers = whisperSpec.markers;
    hub.listing(whisperSpec.repo, Json::array({entry(markers[0], 1), entry("a.bin", 1), entry(markers[1], 1),
                                               entry("missing.bin", 1), entry(markers[2], 1)}));
    for (const auto& marker : markers)
        hub.file(whisperSpec.repo, marker, {"m"});
    hub.file(whisperSpec.repo, "a.bin", {"a"});
    ModelDownloadManager manager(main, root, options());
    Seen seen;
    const Subscription first = manager.download(whisper, seen.subscriber());
    main.runUntil([&] { return !seen.ends.empty(); });

    ASSERT_EQ(seen.ends.size(), 1u);
    EXPECT_EQ(seen.ends[0].kind, End::Kind::failed);
    EXPECT_EQ(seen.ends[0].error, OstrelDownloadError::httpStatus(404, "missing.bin").what());
    EXPECT_TRUE(fs::exists(pack / "a.bin"));
    for (const auto& marker : markers)
        EXPECT_FALSE(fs::exists(pack / marker)) << marker;
    EXPECT_FALSE(ModelCatalog::isPresent(EngineKind::whisper, root));

    const size_t before = hub.requests().size();
    hub.file(whisperSpec.repo, "missing.bin", {"x"});
    Seen retry;
    const Subscription second = manager.download(whisper, retry.subscriber());
    main.runUntil([&] { return !retry.ends.empty(); });
    EXPECT_EQ(retry.ends, std::vector<End>{End{}});
    EXPECT_TRUE(ModelCatalog::isPresent(EngineKind::whisper, root));
    const auto requests = hub.requests();
    // Only the requests made by the retry, counted from `before`.
    const std::vector<std::string> again(requests.begin() + long(before), requests.end());
    EXPECT_EQ(again.size(), 5u) << "the listing, missing.bin and the three markers";
    EXPECT_EQ(countOf(again, "/a.bin"), 0u);
    EXPECT_EQ(countOf(again, "/missing.bin"), 1u);
    for (size_t i = again.size() - 3; i < again.size(); ++i)
        EXPECT_NE(std::find(markers.begin(), markers.end(), fs::path(again[i]).filename().string()), markers.end())
            << "markers come last: " << again[i];
}

// Run twice, once with cancelAll and once by destroying the manager. Each round waits until a
// positive progress report shows the big file mid-transfer before stopping it.
TEST_F(ModelDownloadManagerTest, CancelAllDuringASlowFileLeavesNothingAndCallsNoOneBack)
{
    const std::string big(4 << 20, 'w');
    hub.listing(whisperSpec.repo, Json::array({entry("big.bin", big.size()), entry(whisperSpec.markers[0], 1)}));
    hub.file(whisperSpec.repo, "big.bin", test::HubServer::stalling(big, 1 << 20));
    hub.file(whisperSpec.repo, whisperSpec.markers[0], {"m"});
    Seen seen;
    for (const bool destroy : {false, true}) {
        auto manager = std::make_unique<ModelDownloadManager>(main, root, options());
        seen = {};
        const Subscription subscription = manager->download(whisper, seen.subscriber());
        // A positive report means the transfer is inside the big file, not still at the listing.
        main.runUntil([&] { return !seen.progress.empty() && seen.progress.back() > 0; });
        if (destroy)
            manager.reset();
        else
            manager->cancelAll();
        // Whatever the worker had posted is dropped.
        main.runPending();
        // After the stop no end arrives, and a second runPending brings no further progress.
        EXPECT_TRUE(seen.ends.empty()) << destroy;
        const size_t reports = seen.progress.size();
        main.runPending();
        EXPECT_EQ(seen.progress.size(), reports);
        EXPECT_TRUE(hiddenEntries(pack).empty()) << "no temporary file is left";
        EXPECT_FALSE(fs::exists(pack / "big.bin"));
        EXPECT_FALSE(ModelCatalog::isPresent(EngineKind::whisper, root));
        if (manager) {
            Seen late;
            EXPECT_FALSE(manager->isDownloading(whisper));
            const Subscription nothing = manager->download(whisper, late.subscriber());
            // After cancelAll a new request returns a subscription but starts no transfer.
            EXPECT_FALSE(manager->isDownloading(whisper)) << "nothing starts after cancelAll";
        }
    }
}

// The file stalls before any byte, so only the stall limit ends it; the failure names the file and
// leaves neither it nor a temporary entry.
TEST_F(ModelDownloadManagerTest, AStalledTransferFailsAfterTheStallLimit)
{
    hub.listing(whisperSpec.repo, Json::array({entry("big.bin", 4096)}));
    hub.file(whisperSpec.repo, "big.bin", test::HubServer::stalling(std::string(4096, 's'), 0));
    auto o = options();
    o.stallLimit = std::chrono::seconds(3); // short, yet never reached by a busy machine serving the listing
    ModelDownloadManager manager(main, root, o);
    Seen seen;
    const Subscription subscription = manager.download(whisper, seen.subscriber());
    main.runUntil([&] { return !seen.ends.empty(); });
    ASSERT_EQ(seen.ends.size(), 1u);
    EXPECT_EQ(seen.ends[0].kind, End::Kind::failed);
    EXPECT_NE(seen.ends[0].error.find("big.bin"), std::string::npos) << seen.ends[0].error;
    EXPECT_FALSE(fs::exists(pack / "big.bin"));
    EXPECT_TRUE(hiddenEntries(pack).empty());
}

// An empty listing ends in success at once, with no progress report and no pack folder created.
TEST_F(ModelDownloadManagerTest, AnEmptyListingFinishesAtOnceWithoutAFolder)
{
    hub.listing(whisperSpec.repo, Json::array());
    ModelDownloadManager manager(main, root, options());
    Seen seen;
    const Subscription subscription = manager.download(whisper, seen.subscriber());
    main.runUntil([&] { return !seen.ends.empty(); });
    EXPECT_EQ(seen.ends, std::vector<End>{End{}});
    EXPECT_TRUE(seen.progress.empty());
    EXPECT_FALSE(fs::exists(pack));
    EXPECT_FALSE(ModelCatalog::isPresent(EngineKind::whisper, root));
}

// The throttle on a clock the transfer moves: 1 ms per report, fractions that
// sometimes step back (a skipped file, a restarted count).
TEST_F(ModelDownloadManagerTest, ProgressIsThrottledNeverDecreasesAndEndsAtOne)
{
    StepClock clock;
    auto o = options(&clock);
    // Reports 1000 fractions one millisecond apart. When i % 7 == 3 it reports 0.1, which later
    // values fall below, so delivered fractions must never decrease. The first report, at i = 0,
    // is 0.001; with at most one report per 50 ms over one second about 20 get through, and the
    // last, i = 999, is 1.0.
    o.transfer = [&](const ModelSpec&, const fs::path&, const std::function<void(double)>& progress, std::stop_token) {
        for (int i = 0; i < 1000; ++i) {
            const double f = (i % 7 == 3) ? 0.1 : (i + 1) / 1000.0;
            progress(f);
            clock.advance(std::chrono::milliseconds(1));
        }
    };
    ModelDownloadManager manager(main, root, o);
    Seen seen;
    const Subscription subscription = manager.download(AuxModel::ruNER, seen.subscriber());
    main.runUntil([&] { return !seen.ends.empty(); });

    ASSERT_FALSE(seen.progress.empty());
    EXPECT_TRUE(std::is_sorted(seen.progress.begin(), seen.progress.end()));
    EXPECT_EQ(seen.progress.back(), 1.0);
    // One second of reports: at most one per 50 ms, plus the final one.
    EXPECT_LE(seen.progress.size(), 21u);
    EXPECT_GE(seen.progress.size(), 20u);
    EXPECT_EQ(seen.progress.front(), 0.001);
    EXPECT_EQ(seen.ends, std::vector<End>{End{}});
}

// A failed end carries the error's own text, which the log gets too, and
// what the user is told of it: the transfer's network reason, the server's
// answer, the disk's trouble.
TEST_F(ModelDownloadManagerTest, EndsCarryTheErrorsOwnTextAndWhatTheUserIsTold)
{
    using F = DownloadFailure;
    using Network = OstrelDownloadError::Network;
    // Builds the same filesystem error each time, so its what() text can be compared.
    const auto fsError = [](std::errc code) { return fs::filesystem_error("cannot write", std::make_error_code(code)); };
    struct Case {
        std::function<void()> fail;
        End expected;
    };
    // HTTP statuses, transport reasons, listing and size faults, disk error codes, a cancellation
    // and a thrown non-exception each map to an end kind, its error text and a failure category;
    // only the cancelled end has no error.
    const Case cases[] = {
        {[] { throw OstrelDownloadError::httpStatus(500, "x.bin"); },
         {End::Kind::failed, OstrelDownloadError::httpStatus(500, "x.bin").what(), F::serverFailed}},
        {[] { throw OstrelDownloadError::httpStatus(404, "x.bin"); },
         {End::Kind::failed, OstrelDownloadError::httpStatus(404, "x.bin").what(), F::notOnServer}},
        {[] { throw OstrelDownloadError::httpStatus(403, "x.bin"); },
         {End::Kind::failed, OstrelDownloadError::httpStatus(403, "x.bin").what(), F::rejected}},
        {[] { throw OstrelDownloadError::transport("vendrix/speech-ru-pack", "Couldn't connect", Network::refused); },
         {End::Kind::failed, "download of vendrix/speech-ru-pack failed: Couldn't connect", F::refused}},
        {[] { throw OstrelDownloadError::transport("x.bin", "resolve", Network::unreachable); },
         {End::Kind::failed, "download of x.bin failed: resolve", F::unreachable}},
        {[] { throw OstrelDownloadError::transport("x.bin", "stalled", Network::timedOut); },
         {End::Kind::failed, "download of x.bin failed: stalled", F::timedOut}},
        {[] { throw OstrelDownloadError::transport("x.bin", "TLS", Network::insecure); },
         {End::Kind::failed, "download of x.bin failed: TLS", F::insecure}},
        {[] { throw OstrelDownloadError::transport("x.bin", "reset", Network::interrupted); },
         {End::Kind::failed, "download of x.bin failed: reset", F::interrupted}},
        {[] { throw OstrelDownloadError::transport("x.bin", "redirect"); },
         {End::Kind::failed, "download of x.bin failed: redirect", F::other}},
        {[] { throw OstrelDownloadError::invalidListing("not a JSON array"); },
         {End::Kind::failed, OstrelDownloadError::invalidListing("not a JSON array").what(), F::unexpectedAnswer}},
        {[] { throw OstrelDownloadError::sizeMismatch("x.bin", 3, 2); },
         {End::Kind::failed, OstrelDownloadError::sizeMismatch("x.bin", 3, 2).what(), F::unexpectedAnswer}},
        {[] { throw OstrelDownloadError::cutShort("x.bin", "truncated file"); },
         {End::Kind::failed, "download of x.bin ended before it was whole: truncated file", F::interrupted}},
        {[&] { throw fsError(std::errc::no_space_on_device); },
         {End::Kind::failed, fsError(std::errc::no_space_on_device).what(), F::diskFull}},
        {[&] { throw fsError(std::errc::read_only_file_system); },
         {End::Kind::failed, fsError(std::errc::read_only_file_system).what(), F::readOnly}},
        {[&] { throw fsError(std::errc::permission_denied); },
         {End::Kind::failed, fsError(std::errc::permission_denied).what(), F::notPermitted}},
        {[&] { throw fsError(std::errc::io_error); }, {End::Kind::failed, fsError(std::errc::io_error).what(), F::diskFailed}},
        {[] { throw OstrelDownloadError::cancelled(); }, {End::Kind::cancelled, {}}},
        {[] { throw 42; }, {End::Kind::failed, "unknown error", F::other}},
    };
    // One capture for all cases, made before any manager logs.
    test::LogCapture log;
    for (const auto& c : cases) {
        auto o = options();
        // c is taken by reference; the manager is destroyed at the end of each iteration only
        // after its end was seen.
        o.transfer = [&](const ModelSpec&, const fs::path&, const std::function<void(double)>&, std::stop_token) { c.fail(); };
        ModelDownloadManager manager(main, root, o);
        Seen seen;
        const Subscription subscription = manager.download(EngineKind::gigaam, seen.subscriber());
        main.runUntil([&] { return !seen.ends.empty(); });
        EXPECT_EQ(seen.ends, std::vector<End>{c.expected}) << c.expected.error;
        if (c.expected.kind == End::Kind::failed) {
            EXPECT_TRUE(log.contains("models: download failed: " + c.expected.error)) << c.expected.error;
        }
    }
}

// The faults as they were met: a mirror that lists no sizes cuts the Whisper
// model in half on a body without a length, or sends a file on to plain
// http. Through the real downloader the pack is not installed, and each
// failure is told in its own words in both languages.
TEST_F(ModelDownloadManagerTest, ACutModelAndAPlainRedirectAreToldInTheirOwnWords)
{
    using F = DownloadFailure;
    using Framing = test::HubServer::Framing;
    const std::string& model = test::smallWhisperModel();
    struct Case {
        std::string what;
        test::HubServer::File modelFile;
        F failure;
        std::string en;
        std::string ru;
    };
    const Case cases[] = {
        {"the model cut in half, ending with its connection",
         test::HubServer::framed(model, Framing::closeDelimited, model.size() / 2), F::interrupted,
         "the connection broke off during the download.", "соединение оборвалось во время загрузки."},
        {"the model sent on to plain http", {"", 302, false, hub.base() + "/elsewhere"}, F::insecure,
         "no secure connection to the model server could be made.",
         "не удалось установить защищённое соединение с сервером моделей."},
    };
    // Target of the redirect case, served by the same hub over its plain http base.
    hub.file(whisperSpec.repo, "elsewhere", {model});
    for (const auto& c : cases) {
        // Starts each case without the previous case's files.
        fs::remove_all(root);
        Json listing = Json::array();
        for (const auto& marker : whisperSpec.markers) {
            // The other markers get a small body "{}"; only the model file varies by case.
            listing.push_back(Json{{"type", "file"}, {"path", marker}}); // no size, as the mirror lists it
            hub.file(whisperSpec.repo, marker, marker == "ggml-model.bin" ? c.modelFile : test::HubServer::File{"{}"});
        }
        hub.listing(whisperSpec.repo, listing);
        ModelDownloadManager manager(main, root, options());
        Seen seen;
        const Subscription subscription = manager.download(whisper, seen.subscriber());
        main.runUntil([&] { return !seen.ends.empty(); });

        ASSERT_EQ(seen.ends.size(), 1u) << c.what;
        EXPECT_EQ(seen.ends[0].kind, End::Kind::failed) << c.what;
        EXPECT_EQ(seen.ends[0].failure, c.failure) << c.what << ": " << seen.ends[0].error;
        EXPECT_FALSE(fs::exists(pack / "ggml-model.bin")) << c.what;
        EXPECT_FALSE(ModelCatalog::isPresent(EngineKind::whisper, root)) << c.what;
        EXPECT_TRUE(hiddenEntries(pack).empty()) << c.what;
        for (const auto& [language, text] : {std::pair{"en", c.en}, std::pair{"ru", c.ru}}) {
            // Loads each language's strings from the source tree's bundled resources.
            const auto strings = AppStrings::load(fs::path(OSTREL_SOURCE_DIR) / "resources" / AppStrings::bundleName, language);
            EXPECT_EQ(DownloadFailures::text(strings, seen.ends[0].failure), text) << c.what << " " << language;
        }
    }
    // The same model whole, ending with its connection, installs the pack.
    hub.file(whisperSpec.repo, "ggml-model.bin", test::HubServer::framed(model, Framing::closeDelimited));
    ModelDownloadManager manager(main, root, options());
    Seen seen;
    const Subscription subscription = manager.download(whisper, seen.subscriber());
    main.runUntil([&] { return !seen.ends.empty(); });
    EXPECT_EQ(seen.ends, std::vector<End>{End{}});
    EXPECT_EQ(test::readFile(pack / "ggml-model.bin"), model);
}

// The program's hook for having the service compile a new pack: called once,
// before the subscribers' end, only when the transfer finished with the pack present.
TEST_F(ModelDownloadManagerTest, InstalledIsToldOnlyOfAFinishedPresentPack)
{
    // Creates parent folders first, since a marker path may include subfolders.
    auto writeMarkers = [](const ModelSpec& spec, const fs::path& into) {
        for (const auto& marker : spec.markers) {
            fs::create_directories((into / marker).parent_path());
            std::ofstream(into / marker) << "m";
        }
    };
    struct Case {
        const char* name;
        bool markers;
        std::function<void()> then;
        bool told;
    };
    // Told only when the transfer returns normally with the markers in place; an empty listing
    // writes none, and a throw after the markers is not told either.
    const Case cases[] = {
        {"complete", true, [] {}, true},
        {"empty listing", false, [] {}, false},
        {"failed after the markers", true, [] { throw OstrelDownloadError::httpStatus(500, "x.bin"); }, false},
        {"cancelled after the markers", true, [] { throw OstrelDownloadError::cancelled(); }, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        std::vector<std::string> order;
        auto o = options();
        o.transfer = [&](const ModelSpec& spec, const fs::path& into, const std::function<void(double)>&, std::stop_token) {
            if (c.markers)
                writeMarkers(spec, into);
            c.then();
        };
        o.installed = [&](const ModelPack& pack) { order.push_back("installed " + std::string(ModelPacks::rawValue(pack))); };
        ModelDownloadManager manager(main, root, o);
        const Subscription subscription = manager.download(
            EngineKind::gigaam, {{}, [&](const End&) { order.push_back("end"); }});
        main.runUntil([&] { return !order.empty() && order.back() == "end"; });
        const auto expected = c.told ? std::vector<std::string>{"installed gigaam", "end"} : std::vector<std::string>{"end"};
        EXPECT_EQ(order, expected) << c.name;
    }
}

// Whoever shows the installed packs hears of each end, whatever its kind,
// and of each removal; a pack being fetched is not removed.
TEST_F(ModelDownloadManagerTest, PackObserversHearEachEndAndEachRemoval)
{
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::vector<std::string> order;
    auto o = options();
    // The transfer blocks on the shared future, so whisper is still being fetched when remove is
    // tried. Failing every repository but whisper's lets the second download end in failure after
    // writing its markers.
    o.transfer = [&, released](const ModelSpec& spec, const fs::path& into, const std::function<void(double)>&,
                               std::stop_token) {
        released.wait();
        for (const auto& marker : spec.markers) {
            fs::create_directories((into / marker).parent_path());
            std::ofstream(into / marker) << "m";
        }
        if (spec.repo != whisperSpec.repo)
            throw OstrelDownloadError::httpStatus(500, "x.bin");
    };
    o.installed = [&](const ModelPack&) { order.push_back("installed"); };
    ModelDownloadManager manager(main, root, o);
    const Subscription packs = manager.observePacks([&] { order.push_back("packs"); });

    const Subscription running = manager.download(whisper, {{}, [&](const End&) { order.push_back("end"); }});
    // Removing a pack being fetched is refused and tells the pack observers nothing.
    EXPECT_FALSE(manager.remove(whisper)) << "being fetched";
    EXPECT_TRUE(order.empty());
    release.set_value();
    main.runUntil([&] { return !order.empty() && order.back() == "end"; });
    // A successful end runs the installed hook, then the pack observers, then the subscriber.
    EXPECT_EQ(order, (std::vector<std::string>{"installed", "packs", "end"}));

    order.clear();
    const Subscription failing = manager.download(EngineKind::gigaam, {{}, [&](const End&) { order.push_back("end"); }});
    main.runUntil([&] { return !order.empty() && order.back() == "end"; });
    EXPECT_EQ(order, (std::vector<std::string>{"packs", "end"})) << "a failed end is told too";

    order.clear();
    ASSERT_TRUE(ModelCatalog::isPresent(EngineKind::whisper, root));
    // Removing an installed pack deletes its folder and tells the pack observers once.
    EXPECT_TRUE(manager.remove(whisper));
    EXPECT_FALSE(fs::exists(pack));
    EXPECT_EQ(order, std::vector<std::string>{"packs"});
}

// Raw names round-trip and match exactly: "RuNER" and the empty string are not packs. A pack's
// folder is the root joined with its spec's dirName.
TEST(ModelPacks, NamesAndPlaces)
{
    for (const char* name : {"whisper", "gigaam", "ruNER"}) {
        const auto pack = ModelPacks::fromRawValue(name);
        ASSERT_TRUE(pack) << name;
        EXPECT_EQ(ModelPacks::rawValue(*pack), name);
        EXPECT_EQ(ModelPacks::modelDir(*pack, "/m"), fs::path("/m") / ModelPacks::spec(*pack).dirName);
    }
    EXPECT_FALSE(ModelPacks::fromRawValue("RuNER"));
    EXPECT_FALSE(ModelPacks::fromRawValue(""));
}

} // namespace
