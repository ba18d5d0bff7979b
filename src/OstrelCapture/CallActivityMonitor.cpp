/*
 * Watches audio activity on a serial queue and turns it into call start and end events. The public
 * methods reach a shared State by running on the queue, either synchronously or by posting.
 * Sound-server callbacks and the poll timer reach State only through weak pointers, so they do
 * nothing once it is gone or stopped. Outside recording, each sample feeds a deciding per-process
 * detector and a device-level shadow, whose disagreements go to the statistics; in recording mode
 * only external microphone holders are followed.
 */
#include "OstrelCapture/CallActivityMonitor.hpp"

#include "OstrelCore/Audio/CallAppRegistry.hpp"
#include "OstrelCore/Audio/CallSignalAggregator.hpp"
#include "OstrelCore/Capture/DetectionStats.hpp"
#include "OstrelCore/Capture/ExternalMicActivityDetector.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Concurrency/MonotonicClock.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

#include <unistd.h>

#include <mutex>
#include <set>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Token = AudioSystem::ListenerToken;

// Formats items as a bracketed list of quoted, comma-separated strings for the log: {a, b} gives
// ["a", "b"], and an empty vector gives [].
std::string listText(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

const char* flag(bool value) { return value ? "true" : "false"; }

} // namespace

// Everything but the event handler lives on the monitor's queue.
struct CallActivityMonitor::State : std::enable_shared_from_this<State> {
    // Both call detectors get the same tuning, so their verdicts on one sample can be compared.
    // Null environment members fall back to the system clocks and this process's id, and the
    // statistics are loaded once here.
    State(const DetectionTuning& tuning, const Environment& env, const std::shared_ptr<Executor>& queue)
        : audio(env.audio), defaults(env.defaults), queue(*queue), postQueue(queue),
          clock(env.clock ? *env.clock : MonotonicClock::system()),
          wallClock(env.wallClock ? *env.wallClock : WallClock::system()),
          selfPID(env.selfPID.value_or(static_cast<int32_t>(getpid()))),
          detector(tuning.startDebounce, tuning.outputOverlap, tuning.endDebounce, tuning.startGapTolerance),
          shadowDetector(tuning.startDebounce, tuning.outputOverlap, tuning.endDebounce, tuning.startGapTolerance),
          externalDetector(tuning.releaseDebounce, tuning.acquireDebounce, tuning.minHoldSeconds),
          stats(DetectionStats::load(env.defaults))
    {
    }

    AudioSystem& audio;
    UserDefaults& defaults;
    Executor& queue;
    std::weak_ptr<Executor> postQueue; // for the sound server's callbacks, which may outlive us
    const MonotonicClock& clock;
    const WallClock& wallClock;
    const int32_t selfPID;

    std::mutex handlerLock; // onEvent is set from another thread
    // Read only through a copy taken under handlerLock in deliver.
    EventHandler onEvent;

    // Decides idle-mode events from per-process input and output activity.
    CallDetector detector;
    // Fed the default devices' running flags; its starts reach the handler only as the backstop in
    // sampleNow.
    CallDetector shadowDetector;
    ExternalMicActivityDetector externalDetector;
    DetectionStats stats;
    bool running = false;
    bool recordingMode = false;
    bool loggedFirstRecordingSample = false;
    // Each unknown microphone holder is logged once for the monitor's life; never cleared.
    std::set<std::string> loggedUnknownHolders;
    // Set by the first recording-mode sample that sees a candidate holder, and cleared only when
    // recording starts again.
    std::optional<Attribution> attribution;
    // Empty until rebindDeviceListeners binds the current defaults; an empty device counts as not
    // running.
    AudioDevice inputDevice{AudioDirection::input, {}};
    AudioDevice outputDevice{AudioDirection::output, {}};
    Token inputRunningListener = 0;
    Token outputRunningListener = 0;
    Token defaultInputListener = 0;
    Token defaultOutputListener = 0;
    TaskHandle pollTimer;
    // The deadline the pending tick was scheduled for; the next tick is counted from it, not from
    // when the tick ran.
    std::chrono::nanoseconds pollDeadline{};
    uint64_t generation = 0; // one per start(), so a stale timer task does nothing

    // Wraps the queue weakly, so a sound-server callback that arrives after the queue is destroyed
    // is dropped instead of posted.
    AudioSystem::Post poster() const
    {
        return [queue = postQueue](std::function<void()> task) {
            if (auto q = queue.lock())
                q->post(std::move(task));
        };
    }

    // A callback that samples (after `before`) while the monitor lives and runs.
    std::function<void()> sampling(void (State::*before)() = nullptr)
    {
        // Holds State weakly, so an installed listener does not keep it alive; the optional member
        // function runs first, which lets the default-device listeners rebind before sampling.
        return [weak = weak_from_this(), before] {
            const auto self = weak.lock();
            if (!self || !self->running)
                return; // stopped, or a callback posted before its listener was removed
            if (before)
                (self.get()->*before)();
            self->sampleNow();
        };
    }

    // Calls the handler outside the lock, so the handler may replace itself through setOnEvent
    // without deadlocking on the non-recursive mutex.
    void deliver(CallDetector::Event event)
    {
        EventHandler handler;
        {
            std::lock_guard guard(handlerLock);
            handler = onEvent;
        }
        if (handler)
            handler(event);
    }

    // Default-change listeners go in before the running listeners are bound. The immediate sample
    // gives the detectors their first reading now, not a second later.
    void start()
    {
        if (running)
            return;
        running = true;
        // A timer task from an earlier start that slipped past cancel sees a different generation
        // and does nothing.
        ++generation;
        installDefaultChangeListeners();
        rebindDeviceListeners();
        sampleNow();
        schedulePoll(clock.now() + 1s);
    }

    void stop()
    {
        if (!running)
            return;
        pollTimer.cancel();
        pollTimer = {};
        teardownListeners();
        running = false;
    }

    void schedulePoll(std::chrono::nanoseconds deadline)
    {
        pollDeadline = deadline;
        // The delay is taken from now, so the timer lands on the absolute deadline.
        pollTimer = queue.postAfter(deadline - clock.now(), [weak = weak_from_this(), generation = generation] {
            const auto self = weak.lock();
            if (!self || !self->running || self->generation != generation)
                return;
            self->sampleNow();
            // Ticks stay on the start's one-second grid; ticks missed while
            // the queue was busy are skipped, not run in a burst.
            auto next = self->pollDeadline + 1s;
            const auto now = self->clock.now();
            // For a start at 10.0 s, a tick run at 11.3 schedules 12.0. A tick delayed to 13.4
            // steps past 12.0 and 13.0 and schedules 14.0.
            while (next <= now)
                next += 1s;
            self->schedulePoll(next);
        });
    }

    // A token is removed only if its device was bound; both tokens are zeroed either way, so a
    // repeat call removes nothing twice.
    void removeRunningListeners()
    {
        if (!inputDevice.empty() && inputRunningListener)
            audio.removeListener(inputRunningListener);
        if (!outputDevice.empty() && outputRunningListener)
            audio.removeListener(outputRunningListener);
        inputRunningListener = 0;
        outputRunningListener = 0;
    }

    // Drops the running listeners of the old defaults and binds new ones, so the sampled devices
    // follow the current defaults; called at start and on each default-device change.
    void rebindDeviceListeners()
    {
        removeRunningListeners();
        inputDevice = audio.defaultDevice(AudioDirection::input);
        outputDevice = audio.defaultDevice(AudioDirection::output);
        if (!inputDevice.empty())
            inputRunningListener = audio.addRunningListener(inputDevice, poster(), sampling());
        if (!outputDevice.empty())
            outputRunningListener = audio.addRunningListener(outputDevice, poster(), sampling());
    }

    void installDefaultChangeListeners()
    {
        defaultInputListener =
            audio.addDefaultDeviceListener(AudioDirection::input, poster(), sampling(&State::rebindDeviceListeners));
        defaultOutputListener =
            audio.addDefaultDeviceListener(AudioDirection::output, poster(), sampling(&State::rebindDeviceListeners));
    }

    // Also empties both devices, so isRunningSomewhere reports false until the next start rebinds
    // them.
    void teardownListeners()
    {
        removeRunningListeners();
        if (defaultInputListener)
            audio.removeListener(defaultInputListener);
        if (defaultOutputListener)
            audio.removeListener(defaultOutputListener);
        defaultInputListener = 0;
        defaultOutputListener = 0;
        inputDevice = {AudioDirection::input, {}};
        outputDevice = {AudioDirection::output, {}};
    }

    bool isRunningSomewhere(const AudioDevice& device) { return !device.empty() && audio.isRunning(device); }

    // Builds one sample per snapshot process and lets the aggregator judge them, passing this
    // process's id; each unknown input holder is logged the first time only.
    CallSignalAggregator::Assessment assessProcesses()
    {
        std::vector<ProcessAudioSample> samples;
        for (auto& process : audio.snapshot())
            samples.push_back({process.pid, std::move(process.appId), process.runningInput, process.runningOutput});
        auto assessment = CallSignalAggregator::assess(samples, selfPID);
        for (const auto& holder : assessment.unknownInputHolders)
            if (loggedUnknownHolders.insert(holder).second)
                ostrelLog("detect: unknown mic holder " + holder + " (local note for the app registry)");
        return assessment;
    }

    // Each divergence is stamped with wall-clock time, and the statistics are saved to defaults at
    // once.
    void recordDivergence(const char* direction, bool explained, const std::vector<std::string>& families)
    {
        stats.record({direction, explained, families, wallClock.now()});
        stats.save(defaults);
    }

    // Both detectors get the same timestamp. A process-level start the shadow missed counts as
    // explained. A device-level start the per-process detector missed is explained only if some
    // process holds the input; otherwise it is delivered as the backstop callStarted.
    void sampleNow()
    {
        if (recordingMode) {
            sampleExternalProcess();
            return;
        }
        const double t = clock.seconds();
        const bool inputRunning = isRunningSomewhere(inputDevice);
        const bool outputRunning = isRunningSomewhere(outputDevice);
        const auto a = assessProcesses();

        // The shadow goes first so a start seen by both at one sample is no divergence.
        const auto shadowEvent = shadowDetector.ingest(t, inputRunning, outputRunning);
        const auto event = detector.ingest(t, a.inputActive, a.outputActive);

        if (event) {
            ostrelLog(std::string("detect: per-process ") + std::string(name(*event)) + " families=" +
                      listText(a.inputFamilies) + " apps=" + listText(a.knownCallApps) + " (device: input=" +
                      flag(inputRunning) + " output=" + flag(outputRunning) + ")");
            if (*event == CallDetector::Event::callStarted && !shadowDetector.inCall())
                recordDivergence("process-only", true, a.inputFamilies);
            deliver(*event);
        }
        if (shadowEvent) {
            ostrelLog(std::string("detect-shadow: device-level ") + std::string(name(*shadowEvent)) +
                      " (per-process: input=" + flag(a.inputActive) + " output=" + flag(a.outputActive) +
                      " families=" + listText(a.inputFamilies) + ")");
            if (*shadowEvent == CallDetector::Event::callStarted && !detector.inCall()) {
                recordDivergence("device-only", a.anyProcessHoldsInput, a.inputFamilies);
                if (!a.anyProcessHoldsInput) {
                    ostrelLog("detect: device-level start with NO process-level holder (attribution blind) -> "
                              "backstop prompt");
                    deliver(CallDetector::Event::callStarted);
                }
            }
        }
    }

    // Collects other processes holding the microphone, skipping pids of zero or below, this
    // process and ignored apps. Known call apps enter by canonical id with the flag set; others
    // enter by canonical app id, or "pid:N" when the app id is empty. For duplicate ids, the first
    // one is kept.
    void sampleExternalProcess()
    {
        using Kind = CallAppRegistry::Classification::Kind;
        std::vector<ExternalMicActivityDetector::Holder> holders;
        std::set<std::string> seen;
        std::optional<Attribution> knownCandidate;
        std::optional<Attribution> unknownCandidate;
        for (const auto& process : audio.snapshot()) {
            if (!process.runningInput || process.pid <= 0 || process.pid == selfPID)
                continue;
            auto c = CallAppRegistry::classify(process.appId);
            ExternalMicActivityDetector::Holder holder;
            if (c.kind == Kind::ignored)
                continue;
            if (c.kind == Kind::knownCallApp) {
                holder = {c.canonical, true};
                if (!knownCandidate)
                    knownCandidate = Attribution{c.canonical, c.name};
            } else {
                holder.id = process.appId.empty() ? "pid:" + std::to_string(process.pid)
                                                  : CallAppRegistry::canonicalAppId(process.appId);
                if (!unknownCandidate && !process.appId.empty())
                    unknownCandidate = Attribution{holder.id, std::nullopt};
            }
            if (seen.insert(holder.id).second)
                holders.push_back(std::move(holder));
        }

        // The first attribution of a recording sticks. A known call app is preferred over an
        // unknown holder, and an unknown holder qualifies only with a non-empty app id.
        if (!attribution && (knownCandidate || unknownCandidate)) {
            attribution = knownCandidate ? knownCandidate : unknownCandidate;
            ostrelLog("capture: call attributed to " + attribution->appId +
                      (attribution->name ? " (" + *attribution->name + ")" : ""));
        }
        std::vector<std::string> identities;
        for (const auto& holder : holders)
            identities.push_back(holder.id);
        if (!loggedFirstRecordingSample) {
            loggedFirstRecordingSample = true;
            ostrelLog("capture: recording mode - external mic holders: " + listText(identities) +
                      " (self=" + std::to_string(selfPID) + ")");
        }

        const auto event = externalDetector.ingest(clock.seconds(), holders);
        if (event == ExternalMicActivityDetector::Event::acquired) {
            ostrelLog("capture: call app re-acquired the mic (" + listText(identities) + ") -> resume");
            deliver(CallDetector::Event::callStarted);
        } else if (event == ExternalMicActivityDetector::Event::released) {
            ostrelLog("capture: call app released the mic -> end-of-call");
            deliver(CallDetector::Event::callEnded);
        }
    }

    // True when another process whose canonical app id matches the attribution is producing
    // output; false with no attribution.
    bool externalCallOutputActive()
    {
        if (!attribution)
            return false;
        for (const auto& process : audio.snapshot())
            if (process.runningOutput && process.pid != selfPID &&
                CallAppRegistry::canonicalAppId(process.appId) == attribution->appId)
                return true;
        return false;
    }
};

// queue_ is declared before state_, so it is set first and State receives the chosen queue;
// without one, a new SerialQueue labelled queueLabel is made.
CallActivityMonitor::CallActivityMonitor(const DetectionTuning& tuning, Environment environment)
    : queue_(environment.queue ? environment.queue : std::make_shared<SerialQueue>(queueLabel)),
      state_(std::make_shared<State>(tuning, environment, queue_))
{
}

// Stops on the queue, so the listeners are removed from the queue's thread before the State is
// released.
CallActivityMonitor::~CallActivityMonitor()
{
    runSync(*queue_, [state = state_] { state->stop(); });
    state_.reset(); // queued callbacks now find nothing to sample
}

// Runs on the caller's thread, not the queue; the lock keeps it from racing the copy in deliver.
void CallActivityMonitor::setOnEvent(EventHandler handler)
{
    std::lock_guard guard(state_->handlerLock);
    state_->onEvent = std::move(handler);
}

void CallActivityMonitor::start()
{
    runSync(*queue_, [state = state_] { state->start(); });
}

void CallActivityMonitor::stop()
{
    runSync(*queue_, [state = state_] { state->stop(); });
}

std::optional<CallActivityMonitor::Attribution> CallActivityMonitor::currentCallAttribution()
{
    return runSync(*queue_, [state = state_] { return state->attribution; });
}

bool CallActivityMonitor::externalCallOutputActive()
{
    return runSync(*queue_, [state = state_] { return state->externalCallOutputActive(); });
}

// Posted, so it takes effect when the queue reaches it; it restarts the external detector and the
// first-sample log.
void CallActivityMonitor::setRecording(bool recording)
{
    queue_->post([state = state_, recording] {
        state->recordingMode = recording;
        state->externalDetector.reset();
        state->loggedFirstRecordingSample = false;
        // Leaving recording mode keeps the attribution: the coordinator reads it while finalising.
        if (recording)
            state->attribution.reset();
    });
}

// Resets both detectors together, so the shadow stays comparable with the per-process one.
void CallActivityMonitor::resetDetector()
{
    queue_->post([state = state_] {
        state->detector.reset();
        state->shadowDetector.reset();
    });
}

} // namespace ostrel
