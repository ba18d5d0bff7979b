// The application's own self-update framework: probes the feed on a schedule
// or on request, reports to its delegate, and on the user's word installs a
// found build through UpdateInstaller and relaunches. State lives on the main
// executor; fetching and installing run on the worker executor.
#pragma once

#include "OstrelApp/Updater/UpdateFeed.hpp"
#include "OstrelApp/Updater/UpdateInstaller.hpp"
#include "OstrelApp/Updater/UpdaterControl.hpp"
#include "OstrelApp/Updater/UpdaterDelegate.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace ostrel {

class UpdateTransport;
class UpdateUserDriver;

struct UpdaterConfig {
    std::string feedURL;   // empty: not configured
    std::string publicKey; // base64 of the raw key; empty: not configured
    std::optional<InstallLayout> layout; // nothing: not a per-user install
    std::int64_t currentBuild = 0;
    std::string currentVersion;

    // The build's settings (OSTREL_UPDATE_FEED_URL, OSTREL_UPDATE_PUBLIC_KEY),
    // the layout around the running program and its version's manifest.
    static UpdaterConfig fromBuild(const std::filesystem::path& program = "/proc/self/exe");
};

class Updater final : public UpdaterControl {
public:
    static constexpr std::chrono::seconds firstProbeDelay{60};
    static constexpr std::chrono::hours probeInterval{24};
    static constexpr std::chrono::hours retryInterval{1};

    // Starts the new version; it asks editors about unsaved work first and may
    // leave the switch to the next launch.
    using Relaunch = std::function<void(const std::filesystem::path& program)>;

    Updater(Executor& main, Executor& worker, UpdateTransport& transport, UpdaterConfig config, UpdaterDelegate& delegate);
    ~Updater() override;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    void setUserDriver(UpdateUserDriver* driver) { driver_ = driver; }
    void setRelaunch(Relaunch relaunch) { relaunch_ = std::move(relaunch); }

    // Checks the configuration and arms the schedule. Errors: codes 1 and 2.
    std::optional<UpdaterError> start() override;
    bool isStarted() const { return started_; }
    // False while a cycle runs; true again before its "cycle finished".
    bool canCheckNow() const override;
    // A cycle that only reports what it finds.
    void probeInBackground() override;
    // A cycle that shows the dialog: the found update with install/later, or up to date.
    void checkInteractively() override;
    // The dialog's buttons.
    void installFound();
    void later();

private:
    enum class Kind { scheduled, probe, interactive };
    void beginCycle(Kind kind);
    void onFeed(Kind kind, std::optional<UpdateItem> best, std::optional<UpdaterError> error);
    void finishCycle(const std::optional<UpdaterError>& error);
    void schedule(std::chrono::nanoseconds delay);

    Executor& main_;
    Executor& worker_;
    UpdateTransport& transport_;
    UpdaterConfig config_;
    UpdaterDelegate& delegate_;
    UpdateUserDriver* driver_ = nullptr;
    Relaunch relaunch_;
    std::optional<Ed25519::PublicKey> key_;
    bool started_ = false;
    bool inCycle_ = false;
    bool installing_ = false;
    Kind cycleKind_ = Kind::probe;
    bool cycleFailed_ = false;
    std::optional<UpdateItem> found_;
    TaskHandle next_;
    // Results come back to main through a weak look at this flag; the worker's
    // transfers stop when the Updater goes away.
    std::shared_ptr<bool> alive_;
    std::stop_source stop_;
};

} // namespace ostrel
