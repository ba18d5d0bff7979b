// The onboarding's model page without widgets: which packs are chosen and
// missing, the run that downloads them one after the other through the
// application's download manager, stores the first engine choice and has the
// service prewarm, the remaining-time estimate and the 1 s elapsed ticker.
// It reads and writes the model page's fields of OnboardingModel; the run
// outlives page changes and the window's hiding, and whatever answers after
// this object is gone is dropped. Main thread only.
#pragma once

#include "OstrelApp/ModelDownloads/ModelDownloadManager.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Onboarding/ModelPrepTexts.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class MonotonicClock;
class OnboardingModel;
class UserDefaults;

struct ModelPreparationSeams {
    // Starts or joins a pack's transfer; its reports and end arrive as main-thread
    // tasks, and dropping the subscription stops them.
    using Download = std::function<Subscription(EngineKind, ModelDownloadManager::Subscriber)>;
    Download download;
    std::filesystem::path modelsRoot;       // empty: ModelCatalog::modelsRoot()
    const MonotonicClock* clock = nullptr;  // nothing: MonotonicClock::system()
    std::shared_ptr<UserDefaults> defaults; // the cold-prewarm record; nothing: none kept

    static Download downloadsOf(ModelDownloadManager& manager);
};

// How one pack's card draws.
struct ModelCardLook {
    bool installed = false;
    bool checked = false;
    bool enabled = true;
    bool operator==(const ModelCardLook&) const = default;
};

class ModelPreparation {
public:
    enum class Block { ready, busy, idle };

    ModelPreparation(OnboardingModel& model, Executor& main, ModelPreparationSeams seams);
    ~ModelPreparation();
    ModelPreparation(const ModelPreparation&) = delete;
    ModelPreparation& operator=(const ModelPreparation&) = delete;

    OnboardingModel& model() const { return model_; }
    const std::filesystem::path& modelsRoot() const { return modelsRoot_; }

    // Every marker of the pack on disk, tested afresh.
    bool installed(EngineKind engine) const;
    bool hasSelection() const;
    // GigaAM first, then Whisper.
    std::vector<EngineKind> selectedMissing() const;
    ModelCardLook card(EngineKind engine) const;
    void setSelected(EngineKind engine, bool selected);

    Block block() const;
    // The idle block.
    std::string_view actionKey() const;    // "onboarding.model.download" or ".retry"
    bool actionEnabled() const { return hasSelection(); }
    bool showsSelectHint() const { return !hasSelection(); }
    bool showsSkipNote() const;
    // The ready block: finish when opened at this step, else continue.
    std::string_view readyButtonKey() const;
    void readyAction();
    // The busy block: the status with the estimate after it, and while a
    // prewarm runs the elapsed line against the typical time.
    std::string statusLine() const;
    std::optional<std::string> elapsedLine() const;

    // Each showing of the page.
    void pageShown() { autoPrepareIfDownloaded(); }
    void autoPrepareIfDownloaded();
    void prepareModels();
    // One progress report of the pack being fetched.
    void updateDownloadEta(double fraction);
    // The 1 s ticker: while a prewarm runs, the elapsed seconds since its start.
    void tick();

    // The text a failure shows: the service's silence as its own line, else
    // the failure in the transcription flow's words (FailureText), never the
    // service's raw reply, in the failed format.
    static std::string errorLine(const std::exception_ptr& error);

private:
    struct Run;
    void runPack(std::shared_ptr<Run> run, std::size_t index);
    void startPrewarm(std::shared_ptr<Run> run);
    void prewarmEnded(const std::exception_ptr& error, EngineKind engine);
    void fail(const std::exception_ptr& error);
    // Shows `line`; `cause` goes to the log.
    void fail(std::string line, const std::string& cause);
    void endQuietly();
    void armTicker();
    std::chrono::nanoseconds now() const;

    OnboardingModel& model_;
    Executor& main_;
    ModelPreparationSeams seams_;
    std::filesystem::path modelsRoot_;
    const MonotonicClock& clock_;
    Subscription transfer_;
    std::stop_source prewarmStop_;
    TaskHandle ticker_;
    std::shared_ptr<ModelPreparation*> alive_;
};

} // namespace ostrel
