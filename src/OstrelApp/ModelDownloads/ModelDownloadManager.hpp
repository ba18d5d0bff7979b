// The application's one downloader of model packs, shared by the settings
// window and the onboarding window: one transfer per pack, whoever asked for
// it; a second request for the same pack joins the running transfer. Each
// transfer runs on its own worker thread; progress (at most every 50 ms) and
// the end reach the subscribers as main-executor tasks. cancelAll() at quit
// stops and joins the workers; nothing calls back after it has returned.
// Everything but the workers runs on the main executor's thread.
#pragma once

#include "OstrelApp/ModelDownloads/DownloadFailure.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Concurrency/MonotonicClock.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

// A speech-engine pack or an auxiliary one.
using ModelPack = std::variant<EngineKind, AuxModel>;

namespace ModelPacks {
// "whisper", "gigaam", "ruNER".
std::string_view rawValue(const ModelPack& pack);
std::optional<ModelPack> fromRawValue(std::string_view raw);
ModelSpec spec(const ModelPack& pack);
std::filesystem::path modelDir(const ModelPack& pack, const std::filesystem::path& modelsRoot);
bool isPresent(const ModelPack& pack, const std::filesystem::path& modelsRoot);
std::optional<int64_t> onDiskBytes(const ModelPack& pack, const std::filesystem::path& modelsRoot);
} // namespace ModelPacks

// How a transfer ended. `finished` means the listing was fetched completely;
// whether the pack is installed is still the catalogue's marker check (an
// empty listing finishes with nothing on disk).
struct ModelDownloadEnd {
    enum class Kind { finished, failed, cancelled };
    Kind kind = Kind::finished;
    std::string error; // the error's own text when failed, for the log
    DownloadFailure failure = DownloadFailure::other; // what the user is told when failed
    bool operator==(const ModelDownloadEnd&) const = default;
};

class ModelDownloadManager {
public:
    // Fetches spec's files into `into`, reporting fractions on the calling
    // thread; throws OstrelDownloadError or std::filesystem::filesystem_error.
    using Transfer = std::function<void(const ModelSpec& spec, const std::filesystem::path& into,
                                        const std::function<void(double)>& progress, std::stop_token stop)>;

    struct Options {
        const MonotonicClock* clock = nullptr;      // nothing: MonotonicClock::system()
        std::optional<std::string> hubBaseURL;      // nothing: OSTREL_HUB_BASE_URL, else the public hub
        std::chrono::seconds stallLimit{60};        // a transfer moving no byte this long fails
        std::chrono::milliseconds progressInterval{50};
        Transfer transfer;                          // nothing: the hub downloader, markers fetched last
        // Main thread, before the subscribers' ends: a transfer finished with
        // the pack present (the program has the service compile it then).
        std::function<void(const ModelPack&)> installed;
    };

    struct Subscriber {
        std::function<void(double)> progress;
        std::function<void(const ModelDownloadEnd&)> end;
    };

    // Packs being fetched now, with the last fraction forwarded to the main thread.
    using Active = std::map<ModelPack, double>;

    ModelDownloadManager(Executor& main, std::filesystem::path modelsRoot);
    ModelDownloadManager(Executor& main, std::filesystem::path modelsRoot, Options options);
    ~ModelDownloadManager(); // cancelAll()
    ModelDownloadManager(const ModelDownloadManager&) = delete;
    ModelDownloadManager& operator=(const ModelDownloadManager&) = delete;

    const std::filesystem::path& modelsRoot() const;

    // Starts the pack's transfer into ModelPacks::modelDir(pack, modelsRoot),
    // or joins the one running. The subscriber gets every progress report
    // forwarded after this call and one end; dropping the subscription stops
    // its calls (the transfer goes on). After cancelAll nothing starts and the
    // subscription is empty.
    [[nodiscard]] Subscription download(const ModelPack& pack, Subscriber subscriber);

    // Changes when a transfer starts, reports progress or ends (before the
    // subscribers' end calls), so rows follow transfers whoever asked for them.
    const Active& active() const;
    [[nodiscard]] Subscription observeActive(std::function<void(const Active&)> observer);
    bool isDownloading(const ModelPack& pack) const;

    // Runs on the main thread whenever a pack may have come or gone on disk:
    // at each transfer's end (after `installed`, before the subscribers'
    // end calls) and after remove(). Whoever shows which packs are installed
    // looks again then.
    [[nodiscard]] Subscription observePacks(std::function<void()> observer);
    // Deletes the pack's folder unless it is being fetched (false then), and
    // tells the pack observers. False too when the folder could not go.
    bool remove(const ModelPack& pack);

    // Requests every transfer to stop, joins the workers and drops every
    // subscriber: no callback runs once it returns. Later downloads start nothing.
    void cancelAll();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace ostrel
