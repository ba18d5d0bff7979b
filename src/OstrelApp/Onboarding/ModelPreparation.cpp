/*
 * Drives the onboarding model page through OnboardingModel's observable fields: card state and
 * selection come from those fields and from what ModelCatalog finds on disk. prepareModels
 * captures a run, and runPack downloads its missing packs one by one, each next pack started from
 * a task posted to the main executor. After the last pack, startPrewarm applies the engine choice,
 * arms the 1 s ticker and asks the service to prewarm. A run ends in prewarmEnded, fail or
 * endQuietly, and each of them clears modelBusy. Every deferred callback holds a weak copy of
 * alive_ and does nothing once this object is destroyed.
 */
#include "OstrelApp/Onboarding/ModelPreparation.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/FailureText.hpp"
#include "OstrelApp/ModelDownloads/DownloadFailure.hpp"
#include "OstrelApp/Onboarding/DownloadEta.hpp"
#include "OstrelApp/Onboarding/ModelPrepError.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelCore/Concurrency/MonotonicClock.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"

namespace ostrel {

namespace {

using Weak = std::weak_ptr<ModelPreparation*>;

double secondsBetween(std::chrono::nanoseconds from, std::chrono::nanoseconds to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

// What a run captured when it started.
struct ModelPreparation::Run {
    // Packs selected but absent when the run began, in selectedMissing's order; runPack walks them
    // by index.
    std::vector<EngineKind> missing;
    // A pack counts as wanted when selected or already installed; these three values go to
    // onApplyModelChoice.
    bool wantGigaam = false;
    bool wantWhisper = false;
    bool russianSystem = false;
};

ModelPreparationSeams::Download ModelPreparationSeams::downloadsOf(ModelDownloadManager& manager)
{
    // The manager is captured by reference, so it must outlive every copy of the returned
    // function.
    return [&manager](EngineKind engine, ModelDownloadManager::Subscriber subscriber) {
        return manager.download(engine, std::move(subscriber));
    };
}

ModelPreparation::ModelPreparation(OnboardingModel& model, Executor& main, ModelPreparationSeams seams)
    : model_(model),
      main_(main),
      seams_(std::move(seams)),
      modelsRoot_(seams_.modelsRoot.empty() ? ModelCatalog::modelsRoot() : seams_.modelsRoot),
      clock_(seams_.clock ? *seams_.clock : MonotonicClock::system()),
      alive_(std::make_shared<ModelPreparation*>(this))
{
}

ModelPreparation::~ModelPreparation()
{
    // The transfer subscription ends in its own destructor; the ticker and a running prewarm are
    // stopped here.
    ticker_.cancel();
    prewarmStop_.request_stop();
}

std::chrono::nanoseconds ModelPreparation::now() const { return clock_.now(); }

bool ModelPreparation::installed(EngineKind engine) const { return ModelCatalog::isPresent(engine, modelsRoot_); }

bool ModelPreparation::hasSelection() const
{
    // True when either pack is selected or installed, so the action button has something to act
    // on.
    return model_.selectGigaam.get() || installed(EngineKind::gigaam) || model_.selectWhisper.get() ||
           installed(EngineKind::whisper);
}

std::vector<EngineKind> ModelPreparation::selectedMissing() const
{
    std::vector<EngineKind> missing;
    // This order fixes the download order: GigaAM before Whisper.
    if (model_.selectGigaam.get() && !installed(EngineKind::gigaam))
        missing.push_back(EngineKind::gigaam);
    if (model_.selectWhisper.get() && !installed(EngineKind::whisper))
        missing.push_back(EngineKind::whisper);
    return missing;
}

ModelCardLook ModelPreparation::card(EngineKind engine) const
{
    ModelCardLook look;
    look.installed = installed(engine);
    const bool selected = engine == EngineKind::gigaam ? model_.selectGigaam.get() : model_.selectWhisper.get();
    // An installed pack is drawn checked and cannot be toggled, and every card is locked while a
    // run is busy.
    look.checked = look.installed || selected;
    look.enabled = !look.installed && !model_.modelBusy.get();
    return look;
}

void ModelPreparation::setSelected(EngineKind engine, bool selected)
{
    // Toggles on disabled cards are ignored, so a running run's choices stay as captured.
    if (!card(engine).enabled)
        return;
    (engine == EngineKind::gigaam ? model_.selectGigaam : model_.selectWhisper) = selected;
}

ModelPreparation::Block ModelPreparation::block() const
{
    // Ready takes precedence over busy.
    if (model_.modelReady.get())
        return Block::ready;
    return model_.modelBusy.get() ? Block::busy : Block::idle;
}

std::string_view ModelPreparation::actionKey() const
{
    // With nothing left to fetch, the same action only runs the prewarm again.
    return selectedMissing().empty() ? "onboarding.model.retry" : "onboarding.model.download";
}

bool ModelPreparation::showsSkipNote() const { return !model_.modelError.get(); }

std::string_view ModelPreparation::readyButtonKey() const
{
    return model_.initialStep() == OnboardingStep::model ? "onboarding.footer.finish" : "onboarding.footer.continue";
}

void ModelPreparation::readyAction()
{
    if (model_.initialStep() != OnboardingStep::model) {
        model_.advance();
        return;
    }
    if (const auto& finished = model_.callbacks().onFinished)
        finished();
}

std::string ModelPreparation::statusLine() const
{
    std::string line = model_.modelStatus.get();
    // The estimate is appended only once one exists; runPack and startPrewarm clear it.
    if (!model_.modelEta.get().empty())
        line += " " + model_.modelEta.get();
    return line;
}

std::optional<std::string> ModelPreparation::elapsedLine() const
{
    if (!model_.prewarmStartedAt.get())
        return std::nullopt;
    const auto& resolved = model_.callbacks().resolvedEngine;
    // Without resolvedEngine the texts assume Whisper, as startPrewarm does.
    const EngineKind engine = resolved ? resolved() : EngineKind::whisper;
    return AppStrings::shared().format(
        "onboarding.model.prewarm.elapsed",
        {ModelPrepTexts::formatElapsed(model_.prewarmElapsed.get()),
         ModelPrepTexts::typicalPrewarmText(seams_.defaults.get(), engine).text()});
}

void ModelPreparation::autoPrepareIfDownloaded()
{
    // Starts only when everything chosen is on disk and nothing is running, ready or failed, so
    // showing the page again after a failure does not retry on its own.
    if (!hasSelection() || !selectedMissing().empty() || model_.modelReady.get() || model_.modelBusy.get() ||
        model_.modelError.get())
        return;
    prepareModels();
}

void ModelPreparation::prepareModels()
{
    if (model_.modelBusy.get())
        return;
    // Setting busy first refuses any second call until the run ends, and disables the cards.
    model_.modelBusy = true;
    model_.modelError = std::nullopt;
    auto run = std::make_shared<Run>();
    run->missing = selectedMissing();
    run->wantGigaam = model_.selectGigaam.get() || installed(EngineKind::gigaam);
    run->wantWhisper = model_.selectWhisper.get() || installed(EngineKind::whisper);
    run->russianSystem = model_.russianSystem();
    // The first pack starts on a later main-thread turn, not inside this call.
    main_.post([weak = Weak(alive_), run] {
        if (const auto self = weak.lock())
            (*self)->runPack(run, 0);
    });
}

void ModelPreparation::runPack(std::shared_ptr<Run> run, std::size_t index)
{
    // Past the last pack, at once when nothing was missing, the run moves on to the prewarm.
    if (index == run->missing.size()) {
        startPrewarm(std::move(run));
        return;
    }
    const EngineKind engine = run->missing[index];
    model_.modelEta = std::string();
    // The estimator's samples and estimate are reset so the previous pack's rate does not carry
    // over.
    model_.etaSamples = std::vector<EtaSample>();
    model_.etaSecs = 0;
    model_.modelStatus = AppStrings::shared().format("onboarding.model.status.downloadingNamed",
                                                     {std::string(EngineKinds::fullModelDisplayName(engine))});
    model_.modelProgress = 0.01;
    // Without a download seam the pack counts as missing and the run fails.
    if (!seams_.download) {
        fail(std::make_exception_ptr(OstrelError::modelMissing(std::string(EngineKinds::rawValue(engine)))));
        return;
    }
    const Weak weak = alive_;
    ModelDownloadManager::Subscriber subscriber;
    // Each report moves the bar and feeds the estimate.
    subscriber.progress = [weak](double fraction) {
        if (const auto self = weak.lock()) {
            (*self)->model_.modelProgress = fraction;
            (*self)->updateDownloadEta(fraction);
        }
    };
    subscriber.end = [weak, run, index, engine](const ModelDownloadEnd& end) {
        const auto self = weak.lock();
        if (!self)
            return;
        ModelPreparation& page = **self;
        switch (end.kind) {
        case ModelDownloadEnd::Kind::cancelled:
            // A cancelled transfer ends the run with no error line, leaving the idle block.
            page.endQuietly();
            return;
        case ModelDownloadEnd::Kind::failed:
            page.fail(AppStrings::shared().format("onboarding.model.status.failed",
                                                  {DownloadFailures::text(AppStrings::shared(), end.failure)}),
                      end.error);
            return;
        case ModelDownloadEnd::Kind::finished:
            break;
        }
        // A listing that held none of the pack's files fetched nothing usable.
        if (!page.installed(engine)) {
            page.fail(std::make_exception_ptr(OstrelError::modelMissing(std::string(EngineKinds::rawValue(engine)))));
            return;
        }
        page.model_.modelProgress = 1.0;
        // The next pack subscribes anew, so the finished transfer's subscription goes later.
        page.main_.post([weak, run, index] {
            if (const auto self = weak.lock())
                (*self)->runPack(run, index + 1);
        });
    };
    // Assigning ends the previous pack's subscription; this runs in a posted task, never inside
    // that transfer's own end call.
    transfer_ = seams_.download(engine, std::move(subscriber));
}

void ModelPreparation::startPrewarm(std::shared_ptr<Run> run)
{
    transfer_.reset();
    const auto& callbacks = model_.callbacks();
    // The model choice is applied here only when the wizard opened at another step.
    if (model_.initialStep() != OnboardingStep::model && callbacks.onApplyModelChoice)
        callbacks.onApplyModelChoice(run->wantGigaam, run->wantWhisper, run->russianSystem);
    const EngineKind engine = callbacks.resolvedEngine ? callbacks.resolvedEngine() : EngineKind::whisper;
    model_.modelEta = std::string();
    model_.modelProgress = 0;
    model_.modelStatus = AppStrings::shared().text(engine == EngineKind::gigaam ? "onboarding.model.status.preparing.fast"
                                                                                : "onboarding.model.status.preparing");
    // The start time is set before the ticker is armed, so ticks and elapsedLine see a running
    // prewarm.
    model_.prewarmStartedAt = now();
    model_.prewarmElapsed = 0;
    armTicker();
    if (!callbacks.prewarm) {
        // endQuietly cancels the ticker armed just above.
        fail(std::make_exception_ptr(ModelPrepError::helperUnavailable()));
        return;
    }
    // A fresh stop source for each prewarm; the destructor requests stop on the current one.
    prewarmStop_ = std::stop_source();
    // The answer may come on any thread; it is taken on the main one.
    callbacks.prewarm(prewarmStop_.get_token(), [weak = Weak(alive_), &main = main_, engine](Outcome<std::monostate> outcome) {
        main.post([weak, error = outcome.error(), engine] {
            if (const auto self = weak.lock())
                (*self)->prewarmEnded(error, engine);
        });
    });
}

void ModelPreparation::prewarmEnded(const std::exception_ptr& error, EngineKind engine)
{
    if (error) {
        fail(error);
        return;
    }
    // The duration runs from start to now, e.g. started at 100 s and ended at 190 s stores 90 s; a
    // store failure is only logged and the model still becomes ready.
    if (const auto started = model_.prewarmStartedAt.get(); started && seams_.defaults) {
        try {
            ModelPrepTexts::recordColdPrewarmDuration(*seams_.defaults, secondsBetween(*started, now()), engine);
        } catch (const std::exception& e) {
            ostrelLog(std::string("onboarding: cannot record the prewarm time: ") + e.what());
        }
    }
    ticker_.cancel();
    model_.modelReady = true;
    model_.prewarmStartedAt = std::nullopt;
    model_.modelBusy = false;
}

std::string ModelPreparation::errorLine(const std::exception_ptr& error)
{
    const auto& strings = AppStrings::shared();
    try {
        // Rethrowing sorts the error by type: ModelPrepError gets its own line, and anything else
        // falls through to FailureText.
        std::rethrow_exception(error);
    } catch (const ModelPrepError&) {
        return strings.text("onboarding.model.helperUnavailable");
    } catch (...) {
    }
    const std::string code = FailureText::code(error, "onboarding: model preparation");
    return strings.format("onboarding.model.status.failed", {FailureText::text(strings, code, error, std::nullopt)});
}

void ModelPreparation::fail(const std::exception_ptr& error) { fail(errorLine(error), describeException(error)); }

void ModelPreparation::fail(std::string line, const std::string& cause)
{
    // The cause goes only to the log, while the user sees the translated line.
    ostrelLog("onboarding: model preparation failed: " + cause);
    model_.modelError = std::move(line);
    endQuietly();
}

void ModelPreparation::endQuietly()
{
    // The transfer's subscription stays: this may run inside its own end call.
    ticker_.cancel();
    model_.modelStatus = std::string();
    model_.prewarmStartedAt = std::nullopt;
    model_.modelBusy = false;
}

void ModelPreparation::updateDownloadEta(double fraction)
{
    // The estimator is rebuilt from the model's fields on each report, and its samples are stored
    // back even when no estimate came.
    DownloadEta eta{model_.etaSamples.get(), model_.etaSecs.get()};
    const bool estimated = eta.take(now(), fraction);
    model_.etaSamples = std::move(eta.samples);
    if (!estimated)
        return;
    // Only a fresh estimate replaces the shown text; a dropped sample leaves the old one.
    model_.etaSecs = eta.secs;
    const auto text = ModelPrepTexts::formatEta(eta.secs);
    // formatEta gives nothing for an estimate that is not a finite number above 0, which clears
    // the text.
    model_.modelEta = text ? text->text() : std::string();
}

void ModelPreparation::tick()
{
    if (const auto started = model_.prewarmStartedAt.get())
        model_.prewarmElapsed = secondsBetween(*started, now());
}

void ModelPreparation::armTicker()
{
    // Any pending tick is cancelled so that only one chain runs.
    ticker_.cancel();
    ticker_ = main_.postAfter(std::chrono::seconds(1), [weak = Weak(alive_)] {
        if (const auto self = weak.lock()) {
            (*self)->tick();
            // The chain re-arms each second while a prewarm runs and stops once its start time is
            // cleared.
            if ((*self)->model_.prewarmStartedAt.get())
                (*self)->armTicker();
        }
    });
}

} // namespace ostrel
