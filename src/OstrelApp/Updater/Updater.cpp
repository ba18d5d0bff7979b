/*
 * Runs update checks and installs across a main and a worker executor. A cycle starts from the
 * timer, a probe or the user. The feed is fetched and parsed on the worker, and onFeed() back on
 * main compares the best item with the installed build. An interactive cycle that finds an update
 * stays open until later() or installFound(). installFound() stages on the worker, asks the
 * delegate on main, installs on the worker and relaunches on main. Every hop back checks the
 * shared alive_ flag, so callbacks queued before destruction do nothing.
 */
#include "OstrelApp/Updater/Updater.hpp"

#include "OstrelApp/Updater/InstallManifest.hpp"
#include "OstrelApp/Updater/UpdateUserDriver.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Net/UpdateTransport.hpp"

#include <algorithm>

#ifndef OSTREL_UPDATE_FEED_URL
#define OSTREL_UPDATE_FEED_URL ""
#endif
#ifndef OSTREL_UPDATE_PUBLIC_KEY
#define OSTREL_UPDATE_PUBLIC_KEY ""
#endif

namespace ostrel {
namespace {

UpdaterError feedError(const std::string& why) { return {UpdaterError::feed, why}; }

} // namespace

UpdaterConfig UpdaterConfig::fromBuild(const std::filesystem::path& program)
{
    UpdaterConfig config;
    config.feedURL = OSTREL_UPDATE_FEED_URL;
    config.publicKey = OSTREL_UPDATE_PUBLIC_KEY;
    config.layout = InstallLayout::ofProgram(program);
    // The running version is the folder the program runs from, not necessarily `current`.
    std::error_code ec;
    // The running build comes from this folder's manifest only when a per-user layout was found.
    // Otherwise currentBuild and currentVersion keep their defaults.
    const auto versionDir = std::filesystem::canonical(program, ec).parent_path().parent_path();
    if (const auto manifest = config.layout ? InstallManifest::read(versionDir) : std::nullopt) {
        config.currentBuild = manifest->build;
        config.currentVersion = manifest->version;
    }
    return config;
}

Updater::Updater(Executor& main, Executor& worker, UpdateTransport& transport, UpdaterConfig config,
                 UpdaterDelegate& delegate)
    : main_(main), worker_(worker), transport_(transport), config_(std::move(config)), delegate_(delegate),
      alive_(std::make_shared<bool>(true))
{
}

Updater::~Updater()
{
    *alive_ = false;
    // alive_ is cleared first so queued main-executor callbacks skip. The stop request reaches a
    // running fetch or download through its token.
    stop_.request_stop();
    next_.cancel();
}

std::optional<UpdaterError> Updater::start()
{
    if (config_.feedURL.empty() || config_.publicKey.empty())
        return UpdaterError{UpdaterError::notConfigured, "updates are not configured in this build"};
    // An unparsable key disables updates just like an absent one.
    key_ = Ed25519::parsePublicKey(config_.publicKey);
    if (!key_)
        return UpdaterError{UpdaterError::notConfigured, "updates are not configured in this build"};
    if (!config_.layout)
        return UpdaterError{UpdaterError::systemManaged, "updates are managed by the system"};
    started_ = true;
    // Only scheduled cycles rearm this timer; probes and interactive checks do not.
    schedule(firstProbeDelay);
    return std::nullopt;
}

bool Updater::canCheckNow() const { return started_ && !inCycle_; }

void Updater::schedule(std::chrono::nanoseconds delay)
{
    // Cancelling first keeps at most one timer pending.
    next_.cancel();
    std::weak_ptr<bool> alive = alive_;
    next_ = main_.postAfter(delay, [this, alive] {
        if (auto a = alive.lock(); a && *a)
            beginCycle(Kind::scheduled);
    });
}

void Updater::probeInBackground()
{
    if (canCheckNow())
        beginCycle(Kind::probe);
}

void Updater::checkInteractively()
{
    if (canCheckNow())
        beginCycle(Kind::interactive);
}

void Updater::beginCycle(Kind kind)
{
    // The timer can fire while another cycle runs. The other kinds were already checked by their
    // callers.
    if (kind == Kind::scheduled && !canCheckNow()) {
        schedule(retryInterval); // another cycle runs: try again later
        return;
    }
    if (auto refusal = delegate_.mayCheck()) {
        if (kind == Kind::scheduled)
            schedule(retryInterval);
        if (kind == Kind::interactive && driver_)
            driver_->showMessage(refusal->message);
        ostrelLog("updater: check refused: " + refusal->message);
        return;
    }
    inCycle_ = true;
    cycleKind_ = kind;
    cycleFailed_ = false;
    found_.reset();
    std::weak_ptr<bool> alive = alive_;
    // Any exception from fetch or parse becomes a feed error, and so does a feed with no valid
    // item.
    worker_.post([this, &main = main_, alive, kind, url = config_.feedURL, &transport = transport_, stop = stop_.get_token()] {
        std::optional<UpdateItem> best;
        std::optional<UpdaterError> error;
        try {
            best = UpdateFeed::best(UpdateFeed::parse(transport.fetch(url, UpdateFeed::maxFeedBytes, stop)));
            if (!best)
                error = feedError("the feed lists no valid update");
        } catch (const std::exception& e) {
            error = feedError(e.what());
        }
        // The result goes back to the main executor, and onFeed runs only if the Updater still
        // exists.
        main.post([this, alive, kind, best = std::move(best), error = std::move(error)] {
            if (auto a = alive.lock(); a && *a)
                onFeed(kind, best, error);
        });
    });
}

void Updater::onFeed(Kind kind, std::optional<UpdateItem> best, std::optional<UpdaterError> error)
{
    if (error) {
        ostrelLog("updater: feed failed: " + error->message);
        if (kind == Kind::interactive && driver_)
            driver_->showMessage(error->message);
        finishCycle(error);
        return;
    }
    // An install whose relaunch was put off has already moved `current` on.
    const std::int64_t installed = std::max(config_.currentBuild, config_.layout->currentBuild());
    // Example: the running build is 40, `current` is 41 after a put-off relaunch, and the feed's
    // best is 41. That counts as the same build, so it is reported as onLatest and not offered
    // again.
    if (best->build > installed) {
        found_ = best;
        delegate_.found(best->displayVersion);
        if (kind == Kind::interactive && driver_) {
            driver_->showFound(best->displayVersion, config_.currentVersion, best->description);
            return; // the dialog's buttons end the cycle
        }
        finishCycle(std::nullopt);
        return;
    }
    const bool same = best->build == installed;
    delegate_.foundNone(same ? NoUpdateReason::onLatest : NoUpdateReason::installedIsNewer,
                        same ? "the latest build is installed" : "the installed build is newer than the feed's");
    if (kind == Kind::interactive && driver_)
        driver_->showUpToDate();
    finishCycle(std::nullopt);
}

// All cycle state is cleared in one place. Only a scheduled cycle rearms the timer: after
// retryInterval on error, otherwise after probeInterval.
void Updater::finishCycle(const std::optional<UpdaterError>& error)
{
    const Kind kind = cycleKind_;
    inCycle_ = false;
    installing_ = false;
    found_.reset();
    if (kind == Kind::scheduled)
        schedule(error ? std::chrono::nanoseconds(retryInterval) : std::chrono::nanoseconds(probeInterval));
    delegate_.cycleFinished(error);
}

void Updater::later()
{
    // Ignored once an install has begun, so the dialog cannot end the cycle under it.
    if (!inCycle_ || installing_)
        return;
    if (driver_)
        driver_->dismiss();
    finishCycle(std::nullopt);
}

void Updater::installFound()
{
    if (!inCycle_ || installing_ || !found_ || !config_.layout || !key_)
        return;
    installing_ = true;
    const UpdateItem item = *found_;
    std::weak_ptr<bool> alive = alive_;
    const auto back = [&main = main_, alive](std::function<void()> step) {
        main.post([alive, step = std::move(step)] {
            if (auto a = alive.lock(); a && *a)
                step();
        });
    };
    const auto fail = [this](const std::string& why) {
        ostrelLog("updater: install failed: " + why);
        if (driver_)
            driver_->showMessage(why);
        finishCycle(UpdaterError{UpdaterError::install, why});
    };
    // Shared so that every posted step keeps the same installer alive until the last hop.
    auto installer = std::make_shared<UpdateInstaller>(*config_.layout, *key_, transport_);
    // This is the running build; install() itself also takes the build `current` points at into
    // account.
    const std::int64_t installedBuild = config_.currentBuild;
    worker_.post([this, installer, item, installedBuild, back, fail, stop = stop_.get_token()] {
        std::filesystem::path archive;
        std::string error;
        try {
            // libcurl reports many times a second: pass on whole percents only.
            int lastPercent = -1;
            // Example: 0.423 and then 0.427 both give 42, so only the first is posted.
            const auto progress = [back, this, &lastPercent](double f) {
                const int percent = int(f * 100);
                if (percent == lastPercent)
                    return;
                lastPercent = percent;
                back([this, f] {
                    if (driver_)
                        driver_->showProgress(f);
                });
            };
            archive = installer->stage(item, progress, stop);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Between staging and installing, control returns to main so that the delegate can still
        // refuse.
        back([this, installer, item, installedBuild, archive, error, fail, back] {
            if (!error.empty())
                return fail(error);
            // On refusal, staging is removed and installing_ cleared, but the cycle and found_
            // stay, so installFound() or later() can still follow.
            if (auto refusal = delegate_.mayInstall()) {
                installer->discardStaging();
                installing_ = false;
                if (driver_)
                    driver_->showRefusal(refusal->message);
                return;
            }
            worker_.post([this, installer, item, installedBuild, archive, back, fail] {
                std::string error;
                try {
                    installer->install(item, installedBuild, archive);
                } catch (const std::exception& e) {
                    error = e.what();
                }
                back([this, error, fail] {
                    if (!error.empty())
                        return fail(error);
                    ostrelLog("updater: installed, relaunching");
                    delegate_.willRelaunch();
                    // The path runs through `current`, which now points at the new version.
                    const auto program = config_.layout->program();
                    if (driver_)
                        driver_->dismiss();
                    // The cycle is closed before relaunching so that no state is left open when
                    // the relaunch callback runs.
                    finishCycle(std::nullopt);
                    if (relaunch_)
                        relaunch_(program);
                });
            });
        });
    });
}

} // namespace ostrel
