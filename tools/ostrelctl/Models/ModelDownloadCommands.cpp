// models download PACK...: every request handed to one download manager at
// once (a pack asked twice joins one transfer), one line per end.
#include "Command.hpp"

#include "OstrelApp/ModelDownloads/ModelDownloadManager.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>

using namespace ostrel;

namespace ostrelctl {
namespace {

int downloadPacks(Args& args)
{
    const bool progress = args.flag("--progress");
    const auto cancelAfter = args.value("--cancel-after");
    std::optional<double> cancelSeconds;
    if (cancelAfter) {
        // `std::stod` accepts a leading number, so "2s" reads as 2. Text with no number at all, or
        // one out of range, throws and becomes a usage error.
        try {
            cancelSeconds = std::stod(*cancelAfter);
        } catch (const std::exception&) {
            throw UsageError{"--cancel-after takes a number of seconds"};
        }
    }
    std::vector<ModelPack> packs;
    // Every name is checked before anything starts, so one bad pack name stops the command without
    // any download.
    for (const auto& name : args.positional()) {
        const auto pack = ModelPacks::fromRawValue(name);
        if (!pack)
            throw UsageError{"unknown pack '" + name + "': whisper, gigaam or ruNER"};
        packs.push_back(*pack);
    }
    if (packs.empty())
        throw UsageError{"name at least one pack (whisper, gigaam, ruNER)"};

    // The queue stands in for the application's main thread: every call to the
    // manager and every callback runs there.
    SerialQueue main("com.vendrix.ostrelctl.main");
    // The manager is held by `unique_ptr` so it can be destroyed on the queue at the end, not on
    // this thread.
    auto owned = std::make_unique<ModelDownloadManager>(main, ModelCatalog::modelsRoot());
    ModelDownloadManager& manager = *owned;
    std::mutex lock;
    std::condition_variable wake;
    // `ended`, `endedCount` and `allInstalled` are written by end callbacks on the queue thread
    // and read here, always under `lock`.
    std::vector<bool> ended(packs.size(), false);
    size_t endedCount = 0;
    bool allInstalled = true;
    std::vector<Subscription> subscriptions;
    // All requests are made in one queued call, so they reach the manager together; each pack,
    // repeated or not, gets its own subscriber.
    runSync(main, [&] {
        for (size_t i = 0; i < packs.size(); ++i) {
            const std::string name(ModelPacks::rawValue(packs[i]));
            ModelDownloadManager::Subscriber subscriber;
            if (progress)
                subscriber.progress = [name](double f) { std::cout << name << " " << f << std::endl; };
            // `i` and `name` are copied per pack. A successful end counts as installed only if the
            // pack's files are really present under the models root.
            subscriber.end = [&, i, name](const ModelDownloadEnd& end) {
                bool installed = false;
                if (end.kind == ModelDownloadEnd::Kind::cancelled) {
                    std::cout << name << " cancelled" << std::endl;
                } else if (end.kind == ModelDownloadEnd::Kind::failed) {
                    std::cout << name << " failed: " << end.error << std::endl;
                } else if (ModelPacks::isPresent(packs[i], manager.modelsRoot())) {
                    installed = true;
                    std::cout << name << " installed" << std::endl;
                } else {
                    std::cout << name << " failed: the listing did not hold the pack's files" << std::endl;
                }
                std::lock_guard guard(lock);
                allInstalled = allInstalled && installed;
                ended[i] = true;
                ++endedCount;
                wake.notify_all();
            };
            // The subscription is kept until cleanup; it is cleared on the queue below, before the
            // manager goes.
            subscriptions.push_back(manager.download(packs[i], std::move(subscriber)));
        }
    });
    std::unique_lock guard(lock);
    const auto done = [&] { return endedCount == packs.size(); };
    if (cancelSeconds) {
        // `wait_for` with a predicate returns false only if some pack has still not ended when the
        // delay runs out.
        if (!wake.wait_for(guard, delayFromSeconds(*cancelSeconds), done)) {
            // The lock is released first because end callbacks on the queue take the same lock.
            // Holding it through `runSync` would deadlock.
            guard.unlock();
            runSync(main, [&] { manager.cancelAll(); });
            guard.lock();
            // Packs whose end callback has not run by now are reported as cancelled here, and the
            // run is marked as not fully installed.
            for (size_t i = 0; i < packs.size(); ++i) {
                if (!ended[i]) {
                    std::cout << ModelPacks::rawValue(packs[i]) << " cancelled" << std::endl;
                    allInstalled = false;
                }
            }
        }
    } else {
        wake.wait(guard, done);
    }
    // The result is copied while still under the lock, before the queue can run more callbacks.
    const bool ok = allInstalled;
    guard.unlock();
    // The manager is the queue's, like everything it calls: it goes there too.
    runSync(main, [&] {
        subscriptions.clear();
        owned.reset();
    });
    // Exit 0 only if every requested pack ended installed.
    return ok ? 0 : 1;
}

const Registration modelsDownload("models download",
                                  "models download PACK... [--progress] [--cancel-after SECONDS]   (PACK: whisper, gigaam, ruNER;\n"
                                  "                 from OSTREL_HUB_BASE_URL into $XDG_DATA_HOME/ostrel/models)",
                                  downloadPacks);

} // namespace
} // namespace ostrelctl
