/*
 * Gathers audio diagnostics for a window: which processes hold audio, the microphone permission,
 * whether an outside call seems active, which model packs are installed, and a system-audio test.
 * Slow work runs on the snapshot and test executors, and its results return to main through
 * postToMain, guarded by the alive_ token so nothing lands after the model is destroyed. Every
 * change goes through publish, which reloads the detection statistics and sets state.
 */
#include "OstrelApp/Diagnostics/AudioDiagnosticsModel.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"

#include <algorithm>
#include <exception>

namespace ostrel {

std::string_view MicStatus::textKey(int status)
{
    switch (status) {
    case notDetermined:
        return "diag.mic.notRequested";
    case restricted:
        return "diag.mic.restricted";
    case denied:
        return "diag.mic.denied";
    case authorized:
        return "diag.mic.granted";
    default:
        return "diag.mic.unknown";
    }
}

// The order of preference is our own process, then a non-empty process name, then the app id, and
// otherwise a pid label; e.g. an empty name with app id "x" gives identifier.
HolderName holderName(const AudioProcessInfo& process, int32_t selfPID, const std::optional<std::string>& processName)
{
    if (process.pid == selfPID)
        return {HolderName::Kind::selfApp, {}};
    if (processName && !processName->empty())
        return {HolderName::Kind::processName, *processName};
    if (!process.appId.empty())
        return {HolderName::Kind::identifier, process.appId};
    return {HolderName::Kind::pidLabel, {}};
}

std::vector<std::string_view> DiagnosticsHolder::tags() const
{
    std::vector<std::string_view> result;
    if (process.runningInput)
        result.push_back("diag.tag.mic");
    if (process.runningOutput)
        result.push_back("diag.tag.audio");
    if (isSelf)
        result.push_back("diag.tag.ostrel");
    return result;
}

std::vector<AudioProcessInfo> AudioDiagnosticsState::externalHolders() const
{
    std::vector<AudioProcessInfo> result;
    for (const auto& holder : holders)
        if (holder.process.runningInput && !holder.isSelf)
            result.push_back(holder.process);
    return result;
}

// Uses the same test as externalHolders, without building the list.
std::string_view AudioDiagnosticsState::verdictKey() const
{
    const bool active = std::any_of(holders.begin(), holders.end(),
                                    [](const auto& h) { return h.process.runningInput && !h.isSelf; });
    return active ? "diag.verdict.active" : "diag.verdict.inactive";
}

std::string_view AudioDiagnosticsState::detectorKey() const
{
    return callActive ? "diag.detector.inCall" : "diag.detector.idle";
}

// What the worker tasks use; they hold it, so it outlives a model destroyed
// while a snapshot or a test is still running.
struct AudioDiagnosticsModel::Shared {
    Executor& main;
    AudioDiagnosticsSeams seams;
};

namespace {

using AliveToken = std::weak_ptr<AudioDiagnosticsModel*>;

// From any thread: runs `task` on main unless the model is gone by then.
// Never touches the model itself, which another thread may be destroying.
template <class Shared>
void postToMain(const Shared& shared, AliveToken alive, std::function<void()> task)
{
    // The token is checked on main when the task runs, not when it is posted. lock() fails once
    // the destructor has reset alive_.
    auto guarded = [alive = std::move(alive), task = std::move(task)] {
        if (alive.lock())
            task();
    };
    if (shared.seams.toMain)
        shared.seams.toMain(std::move(guarded));
    else
        shared.main.post(std::move(guarded));
}

// Builds one row per engine, then one per auxiliary model, and every auxiliary row carries the
// same name key.
template <class F>
std::vector<DiagnosticsModelRow> rowsFor(F isPresentAndBytes)
{
    std::vector<DiagnosticsModelRow> rows;
    for (const auto engine : EngineKinds::all)
        rows.push_back(isPresentAndBytes(std::string(EngineKinds::fullModelDisplayName(engine)), engine));
    for (const auto aux : AuxModels::all)
        rows.push_back(isPresentAndBytes(std::string("settings.model.ner"), aux));
    return rows;
}

} // namespace

// Reads the microphone status and the saved statistics once, so the first state is complete before
// any refresh.
AudioDiagnosticsModel::AudioDiagnosticsModel(Executor& main, Executor& snapshotWorker, Executor& testWorker,
                                             AudioDiagnosticsSeams seams)
    : main_(main)
    , snapshotWorker_(snapshotWorker)
    , testWorker_(testWorker)
    , shared_(std::make_shared<const Shared>(Shared{main, std::move(seams)}))
    , alive_(std::make_shared<AudioDiagnosticsModel*>(this))
{
    AudioDiagnosticsState initial;
    if (shared_->seams.micStatus)
        initial.micStatus = shared_->seams.micStatus();
    if (shared_->seams.defaults)
        initial.stats = DetectionStats::load(*shared_->seams.defaults);
    state.set(std::move(initial));
}

AudioDiagnosticsModel::~AudioDiagnosticsModel()
{
    // Cancelling the tick and dropping alive_ makes tasks already queued on main return without
    // touching the model.
    tick_.cancel();
    alive_.reset();
}

void AudioDiagnosticsModel::publish(AudioDiagnosticsState next)
{
    // Every change rebuilds the window, and every rebuild reads the statistics anew.
    next.stats = shared_->seams.defaults ? DetectionStats::load(*shared_->seams.defaults) : DetectionStats{};
    state.set(std::move(next));
}

void AudioDiagnosticsModel::appear()
{
    refresh();
    refreshModels();
    // ticking_ stops a second appear from starting a second tick chain; refresh is already guarded
    // by inFlight_.
    if (!ticking_) {
        ticking_ = true;
        scheduleTick();
    }
}

void AudioDiagnosticsModel::disappear()
{
    // A tick that cancel misses still reads ticking_ and stops.
    ticking_ = false;
    tick_.cancel();
    tick_ = {};
}

void AudioDiagnosticsModel::scheduleTick()
{
    // Each tick schedules the next one only after it has run, so ticks never pile up.
    tick_ = main_.postAfter(tickInterval, [this, weak = AliveToken(alive_)] {
        if (!weak.lock() || !ticking_)
            return;
        refresh();
        scheduleTick();
    });
}

void AudioDiagnosticsModel::refresh()
{
    // At most one snapshot is outstanding. inFlight_ is cleared only in applySample, on main.
    if (inFlight_)
        return;
    inFlight_ = true;
    // The task holds shared_ by value and reaches this only through the guarded post back to main.
    snapshotWorker_.post([this, shared = shared_, weak = AliveToken(alive_)] {
        DiagnosticsSample sample;
        try {
            if (shared->seams.snapshot)
                sample.processes = shared->seams.snapshot();
            // Names are looked up for every process except our own, which holderName names without
            // one.
            if (shared->seams.processName)
                for (const auto& process : sample.processes)
                    if (process.pid != shared->seams.selfPID)
                        if (auto name = shared->seams.processName(process.pid))
                            sample.processNames.emplace(process.pid, std::move(*name));
        } catch (const std::exception& e) {
            // An unreadable process list shows as fewer rows (here: none).
            ostrelLog(std::string("diagnostics: snapshot failed: ") + e.what());
            sample = {};
        }
        postToMain(*shared, weak, [this, sample = std::move(sample)]() mutable { applySample(std::move(sample)); });
    });
}

void AudioDiagnosticsModel::applySample(DiagnosticsSample sample)
{
    inFlight_ = false;
    const int32_t self = shared_->seams.selfPID;
    auto next = state.get();
    // Input holders come first, then the rest by pid; e.g. pids 7 (input), 3 (output) and 5
    // (input) sort as 5, 7, 3.
    std::stable_sort(sample.processes.begin(), sample.processes.end(), [](const auto& a, const auto& b) {
        if (a.runningInput != b.runningInput)
            return a.runningInput;
        return a.pid < b.pid;
    });
    next.holders.clear();
    next.holders.reserve(sample.processes.size());
    for (auto& process : sample.processes) {
        const auto found = sample.processNames.find(process.pid);
        auto name = holderName(process, self,
                               found == sample.processNames.end() ? std::nullopt
                                                                  : std::optional<std::string>(found->second));
        const bool isSelf = process.pid == self;
        next.holders.push_back({std::move(process), std::move(name), isSelf});
    }
    if (shared_->seams.micStatus)
        next.micStatus = shared_->seams.micStatus();
    // elapsed counts completed snapshots and is the time the detector sees; e.g. the fifth one
    // ingests 5.0.
    next.elapsed += 1;
    const bool active = !next.externalHolders().empty();
    // The detector reports only edges, so between edges callActive and lastEdge keep their last
    // values.
    if (const auto event = detector_.ingest(double(next.elapsed), active)) {
        const bool acquired = *event == ExternalMicActivityDetector::Event::acquired;
        next.callActive = acquired;
        next.lastEdge = DiagnosticsEdge{acquired ? "diag.edge.resume" : "diag.edge.ended", next.elapsed};
    }
    publish(std::move(next));
}

void AudioDiagnosticsModel::refreshModels()
{
    const auto& root = shared_->seams.modelsRoot;
    auto next = state.get();
    next.modelRows = rowsFor([&root](std::string name, auto pack) {
        DiagnosticsModelRow row{std::move(name), "settings.model.notInstalled", std::nullopt};
        if (ModelCatalog::isPresent(pack, root)) {
            row.bytes = ModelCatalog::onDiskBytes(pack, root);
            // A present pack gets status "size" when its byte count is known, and installed
            // otherwise.
            row.status = row.bytes ? "size" : "diag.models.installed";
        }
        return row;
    });
    publish(std::move(next));
}

void AudioDiagnosticsModel::requestMic()
{
    // The refreshed status is published before the activate seam runs.
    main_.post([this, weak = AliveToken(alive_)] {
        if (!weak.lock())
            return;
        auto next = state.get();
        if (shared_->seams.micStatus)
            next.micStatus = shared_->seams.micStatus();
        publish(std::move(next));
        if (shared_->seams.activate)
            shared_->seams.activate();
    });
}

void AudioDiagnosticsModel::testSystemAudio()
{
    // A second request is ignored while a test runs. The old result is cleared and testing shown
    // before the worker starts.
    if (state.get().systemAudioTesting)
        return;
    auto next = state.get();
    next.systemAudioTesting = true;
    next.systemAudioResult.reset();
    publish(std::move(next));
    testWorker_.post([this, shared = shared_, weak = AliveToken(alive_)] {
        // The result counts as success unless the seam returns a failure or throws; a missing seam
        // counts as a failure.
        SystemAudioResult result{true, {}};
        try {
            if (!shared->seams.testSystemAudio)
                result = {false, "no system-audio capture"};
            else if (auto failure = shared->seams.testSystemAudio())
                result = {false, std::move(*failure)};
        } catch (const std::exception& e) {
            result = {false, e.what()};
        }
        postToMain(*shared, weak, [this, result = std::move(result)]() mutable {
            // The result is built from the state when it arrives, so changes made in the meantime
            // are kept.
            auto done = state.get();
            done.systemAudioResult = std::move(result);
            done.systemAudioTesting = false;
            publish(std::move(done));
            if (shared_->seams.activate)
                shared_->seams.activate();
        });
    });
}

void AudioDiagnosticsModel::copyReport()
{
    if (shared_->seams.copyText)
        shared_->seams.copyText(state.get().stats.report());
}

} // namespace ostrel
