/*
 * Runs model pack downloads, one worker thread per pack, and reports their progress and end to
 * subscribers on the main thread. download() starts a transfer only when the pack has none
 * running; otherwise it adds the subscriber to the running one. The worker throttles progress
 * through ProgressForwarder and posts each report and its end to the main executor, where Impl
 * checks the transfer id before touching state. Workers reach Impl only through weak pointers.
 * cancelAll(), which the destructor also runs, stops and joins every worker and refuses later
 * downloads.
 */
#include "OstrelApp/ModelDownloads/ModelDownloadManager.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Net/HuggingFaceModelDownloader.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace fs = std::filesystem;

namespace ostrel {

namespace ModelPacks {

std::string_view rawValue(const ModelPack& pack)
{
    return std::visit(
        [](auto p) {
            if constexpr (std::is_same_v<decltype(p), EngineKind>)
                return EngineKinds::rawValue(p);
            else
                return AuxModels::rawValue(p);
        },
        pack);
}

std::optional<ModelPack> fromRawValue(std::string_view raw)
{
    if (const auto engine = EngineKinds::fromRawValue(raw))
        return ModelPack(*engine);
    if (const auto aux = AuxModels::fromRawValue(raw))
        return ModelPack(*aux);
    return std::nullopt;
}

ModelSpec spec(const ModelPack& pack)
{
    return std::visit([](auto p) { return ModelCatalog::spec(p); }, pack);
}

fs::path modelDir(const ModelPack& pack, const fs::path& modelsRoot)
{
    return std::visit([&](auto p) { return ModelCatalog::modelDir(p, modelsRoot); }, pack);
}

bool isPresent(const ModelPack& pack, const fs::path& modelsRoot)
{
    return std::visit([&](auto p) { return ModelCatalog::isPresent(p, modelsRoot); }, pack);
}

std::optional<int64_t> onDiskBytes(const ModelPack& pack, const fs::path& modelsRoot)
{
    return std::visit([&](auto p) { return ModelCatalog::onDiskBytes(p, modelsRoot); }, pack);
}

} // namespace ModelPacks

struct ModelDownloadManager::Impl {
    using SubscriberRef = std::shared_ptr<Subscriber>;
    // One running download: id tells this transfer apart from a later one of the same pack, stop
    // cancels the worker, and subscribers are keyed by the number download() handed out.
    struct Running {
        uint64_t id = 0;
        std::stop_source stop;
        std::thread worker;
        std::map<int, SubscriberRef> subscribers;
    };

    // The clock is the one given in the options, else the system monotonic clock; it reads
    // this->options because the parameter has already been moved into the member.
    Impl(Executor& main, fs::path root, Options options)
        : main(main), root(std::move(root)), options(std::move(options)),
          clock(this->options.clock ? *this->options.clock : MonotonicClock::system())
    {
    }

    Running* find(const ModelPack& pack, uint64_t id)
    {
        const auto it = running.find(pack);
        // Returns null once closed, or when the pack's current transfer has another id, so posts
        // left over from an earlier transfer find nothing.
        return closed || it == running.end() || it->second.id != id ? nullptr : &it->second;
    }

    // Main thread: a forwarded report of transfer `id` (a finished one's stragglers are dropped).
    void progressed(const ModelPack& pack, uint64_t id, double fraction)
    {
        Running* transfer = find(pack, id);
        if (!transfer)
            return;
        // Subscribers are copied first because a callback may unsubscribe and erase from the map
        // being walked.
        const auto subscribers = snapshot(*transfer);
        Active now = active.get();
        now[pack] = fraction;
        active.set(std::move(now));
        for (const auto& subscriber : subscribers) {
            // Checked again before each call: a callback may have cancelled everything, after
            // which the transfer pointer would dangle.
            if (!find(pack, id))
                return;
            if (const auto call = subscriber->progress) // a copy: the call may unsubscribe itself
                call(fraction);
        }
    }

    void ended(const ModelPack& pack, uint64_t id, const ModelDownloadEnd& end)
    {
        Running* transfer = find(pack, id);
        if (!transfer)
            return;
        // The worker posted this as its last step: joining waits for nothing more.
        if (transfer->worker.joinable())
            transfer->worker.join();
        const auto subscribers = snapshot(*transfer);
        running.erase(pack);
        Active now = active.get();
        now.erase(pack);
        active.set(std::move(now));
        // installed fires only for a finished transfer whose pack is then found present on disk.
        if (end.kind == ModelDownloadEnd::Kind::finished && options.installed && ModelPacks::isPresent(pack, root))
            options.installed(pack);
        packsChanged();
        for (const auto& subscriber : subscribers) {
            if (closed)
                return; // a subscriber quit the application
            if (const auto call = subscriber->end)
                call(end);
        }
    }

    void packsChanged() { packChanges.set(packChanges.get() + 1); }

    static std::vector<SubscriberRef> snapshot(const Running& transfer)
    {
        std::vector<SubscriberRef> out;
        for (const auto& [_, subscriber] : transfer.subscribers)
            out.push_back(subscriber);
        return out;
    }

    Executor& main;
    const fs::path root;
    const Options options;
    const MonotonicClock& clock;
    Observable<Active> active;
    Observable<std::uint64_t> packChanges; // counts the changes: each one notifies
    std::map<ModelPack, Running> running;
    bool closed = false;
    int nextSubscriber = 0;
    uint64_t nextTransfer = 0;
};

namespace {

// The worker's side: throttles the fractions to one every `interval`, never
// decreasing, the last one always sent before the end.
class ProgressForwarder {
public:
    ProgressForwarder(const MonotonicClock& clock, std::chrono::nanoseconds interval, std::function<void(double)> send)
        : clock_(clock), interval_(interval), send_(std::move(send))
    {
    }

    void report(double fraction)
    {
        if (!(fraction >= 0)) // NaN too
            fraction = 0;
        // Negative values become 0, and the max and min keep what is sent within 0..1 and never
        // below an earlier value; e.g. 0.4 then 0.3 still leaves 0.4.
        best_ = std::max(best_, std::min(fraction, 1.0));
        // Nothing new to send, so an earlier pending value is cleared; sent_ starts at -1 so that
        // a first 0 is still sent.
        if (best_ == sent_) {
            pending_ = false;
            return;
        }
        const auto now = clock_.now();
        // Within the interval since the last send, the value is only marked pending for a later
        // report or flush; e.g. with 100 ms, reports at 0, 40 and 90 ms send only the first at
        // once.
        if (lastAt_ && now - *lastAt_ < interval_) {
            pending_ = true;
            return;
        }
        lastAt_ = now;
        forward();
    }

    // Called after the transfer returns, so the last throttled fraction reaches subscribers before
    // the end does.
    void flush()
    {
        if (pending_)
            forward();
    }

private:
    void forward()
    {
        pending_ = false;
        sent_ = best_;
        send_(best_);
    }

    const MonotonicClock& clock_;
    const std::chrono::nanoseconds interval_;
    const std::function<void(double)> send_;
    double best_ = 0;
    double sent_ = -1;
    bool pending_ = false;
    std::optional<std::chrono::nanoseconds> lastAt_;
};

// Turns the transfer's outcome into an end: a normal return gives the default end, a cancelled
// download error gives cancelled, and any other exception gives failed with its description and
// sorted failure.
ModelDownloadEnd runTransfer(const ModelDownloadManager::Transfer& transfer, const ModelSpec& spec, const fs::path& into,
                             const std::function<void(double)>& progress, std::stop_token stop)
{
    std::exception_ptr error;
    try {
        transfer(spec, into, progress, stop);
        return {};
    } catch (const OstrelDownloadError& e) {
        if (e.kind() == OstrelDownloadError::Case::cancelled)
            return {ModelDownloadEnd::Kind::cancelled, {}};
        error = std::current_exception();
    } catch (...) {
        error = std::current_exception();
    }
    ModelDownloadEnd end{ModelDownloadEnd::Kind::failed, describeException(error), DownloadFailures::of(error)};
    // The user is told the failure in words; its own text is for the log.
    ostrelLog("models: download failed: " + end.error);
    return end;
}

} // namespace

ModelDownloadManager::ModelDownloadManager(Executor& main, fs::path modelsRoot)
    : ModelDownloadManager(main, std::move(modelsRoot), Options{})
{
}

ModelDownloadManager::ModelDownloadManager(Executor& main, fs::path modelsRoot, Options options)
{
    // With no transfer supplied, each call builds a Hugging Face downloader from the models root,
    // hub base and stall limit, which is raised to at least 1 s; e.g. 0 s becomes 1.
    if (!options.transfer) {
        DownloadLimits limits;
        limits.stallSeconds = long(std::max<std::chrono::seconds::rep>(1, options.stallLimit.count()));
        options.transfer = [root = modelsRoot, base = options.hubBaseURL, limits](
                               const ModelSpec& spec, const fs::path& into, const std::function<void(double)>& progress,
                               std::stop_token stop) {
            HuggingFaceModelDownloader(root, base, limits).downloadModel(spec.repo, into, progress, stop, spec.markers);
        };
    }
    impl_ = std::make_shared<Impl>(main, std::move(modelsRoot), std::move(options));
}

ModelDownloadManager::~ModelDownloadManager() { cancelAll(); }

const fs::path& ModelDownloadManager::modelsRoot() const { return impl_->root; }

const ModelDownloadManager::Active& ModelDownloadManager::active() const { return impl_->active.get(); }

Subscription ModelDownloadManager::observeActive(std::function<void(const Active&)> observer)
{
    return impl_->active.observe(std::move(observer));
}

bool ModelDownloadManager::isDownloading(const ModelPack& pack) const { return impl_->running.count(pack) != 0; }

Subscription ModelDownloadManager::observePacks(std::function<void()> observer)
{
    return impl_->packChanges.observe([observer = std::move(observer)](std::uint64_t) { observer(); });
}

bool ModelDownloadManager::remove(const ModelPack& pack)
{
    // A pack that is downloading is left alone and false returned; otherwise its folder is
    // removed, watchers are told even when removal fails, and the result says whether it raised no
    // error.
    if (isDownloading(pack))
        return false;
    std::error_code failed;
    fs::remove_all(ModelPacks::modelDir(pack, impl_->root), failed);
    impl_->packsChanged();
    return !failed;
}

Subscription ModelDownloadManager::download(const ModelPack& pack, Subscriber subscriber)
{
    Impl& impl = *impl_;
    if (impl.closed)
        return {};
    const int key = impl.nextSubscriber++;
    const auto ref = std::make_shared<Subscriber>(std::move(subscriber));
    auto it = impl.running.find(pack);
    if (it == impl.running.end()) {
        Impl::Running running;
        running.id = ++impl.nextTransfer;
        // The worker and its posts hold only a weak pointer, so a post that arrives after the
        // manager is gone finds no Impl and does nothing.
        const std::weak_ptr<Impl> weak = impl_;
        const uint64_t id = running.id;
        const ModelSpec spec = ModelPacks::spec(pack);
        const fs::path into = ModelPacks::modelDir(pack, impl.root);
        // The worker keeps references to the executor and the clock; the destructor's join ends it
        // before the manager goes.
        running.worker = std::thread([&main = impl.main, &clock = impl.clock, interval = impl.options.progressInterval,
                                      transfer = impl.options.transfer, weak, pack, id, spec, into,
                                      stop = running.stop.get_token()] {
            try {
                ProgressForwarder forwarder(clock, interval, [&main, weak, pack, id](double fraction) {
                    main.post([weak, pack, id, fraction] {
                        if (const auto self = weak.lock())
                            self->progressed(pack, id, fraction);
                    });
                });
                const ModelDownloadEnd end = runTransfer(
                    transfer, spec, into, [&forwarder](double f) { forwarder.report(f); }, stop);
                forwarder.flush();
                main.post([weak, pack, id, end] {
                    if (const auto self = weak.lock())
                        self->ended(pack, id, end);
                });
            } catch (const std::exception& e) {
                // Only posting can fail here; the pack then shows as downloading until quit.
                ostrelLog(std::string("models: cannot report the end of a download: ") + e.what());
            }
        });
        it = impl.running.emplace(pack, std::move(running)).first;
        Active now = impl.active.get();
        now[pack] = 0;
        impl.active.set(std::move(now));
    }
    const uint64_t id = it->second.id;
    // A second download of a running pack only joins its subscribers; e.g. two calls share one
    // transfer and both get its reports.
    it->second.subscribers.emplace(key, ref);
    // Unsubscribing empties the subscriber's callbacks at once, so a snapshot already taken skips
    // it; it is then removed from the map if the same transfer still runs.
    return Subscription([weak = std::weak_ptr<Impl>(impl_), ref = std::weak_ptr<Subscriber>(ref), pack, id, key] {
        if (const auto subscriber = ref.lock())
            *subscriber = {};
        const auto self = weak.lock();
        if (!self)
            return;
        const auto found = self->running.find(pack);
        if (found != self->running.end() && found->second.id == id)
            found->second.subscribers.erase(key);
    });
}

void ModelDownloadManager::cancelAll()
{
    Impl& impl = *impl_;
    // Closing first makes every queued post find no transfer; all stops are requested before any
    // join, so the workers wind down together.
    impl.closed = true;
    for (auto& [_, running] : impl.running)
        running.stop.request_stop();
    for (auto& [_, running] : impl.running)
        if (running.worker.joinable())
            running.worker.join();
    impl.running.clear();
}

} // namespace ostrel
