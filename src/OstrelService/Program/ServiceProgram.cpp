// The per-user transcription service. Started by its systemd socket unit (the
// socket arrives as LISTEN_FDS) or by the application's client when no socket
// answers (--listen PATH). Exits a fixed time after its last client has gone
// (or after it began to listen when none comes), when its socket file is
// removed or replaced, once it has refused its engines' module and answered
// the jobs that waited, and on SIGTERM, SIGINT or SIGHUP (status 0 each time,
// after a goodbye on every link, by which the application tells these stops
// from a crash). However it ends, a job under way is cut off, not cancelled:
// its session stays pending and the application sends it again at its next launch.
#include "OstrelService/Program/ServiceProgram.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Memory/MemoryGate.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/ExitBarrier.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Link/LinkServer.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"
#include "OstrelPlatform/Memory/LinuxMemoryProbe.hpp"
#include "OstrelPlatform/System/CpuTopology.hpp"
#include "OstrelPlatform/System/ThreadRoom.hpp"
#include "OstrelPlatform/System/ThreadWaits.hpp"
#include "OstrelService/Engines/Diarization/NeuralDiarizer.hpp"
#include "OstrelService/Holder/ModelHolder.hpp"
#include "OstrelService/Pipeline/PipelineRedactor.hpp"
#include "OstrelService/Program/EngineRuntimeLoader.hpp"
#include "OstrelService/Queue/TranscriptionQueue.hpp"
#include "OstrelService/Service/IdleExit.hpp"
#include "OstrelService/Service/ServiceImpl.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace ostrel {
namespace {

constexpr const char* usage = "usage: OstrelService [--listen PATH] | --version";

struct Arguments {
    bool version = false;
    std::optional<std::string> listen;
};

// The arguments, or nothing (after a usage line) when they are not the service's.
std::optional<Arguments> parseArguments(int argc, char** argv)
{
    Arguments parsed;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        parsed.version = true;
        return parsed;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc && !parsed.listen) {
            parsed.listen = argv[++i];
            continue;
        }
        std::cerr << "OstrelService: unknown option " << argv[i] << "\n" << usage << "\n";
        return std::nullopt;
    }
    return parsed;
}

// The service runs in "/", not in the folder of whoever started it: nothing
// it loads or writes may come from there by a relative path. A relative
// socket path is the caller's folder's, as the kernel names that folder,
// taken before it leaves. When the kernel has no name for it (the folder was
// removed) the path names nothing: false, with the reason on stderr, where
// "/" would have served in its place.
bool leaveTheCallersFolder(Arguments& arguments)
{
    if (arguments.listen && !std::filesystem::path(*arguments.listen).is_absolute()) {
        std::error_code error;
        const auto here = std::filesystem::current_path(error); // getcwd
        if (error) {
            const std::string why = "cannot listen on " + *arguments.listen
                                    + ": the starting folder it is relative to cannot be found (" + error.message() + ")";
            ostrelLog("service agent: " + why);
            OstrelLog::shared().sync();
            std::cerr << "OstrelService: " << why << "\n";
            return false;
        }
        arguments.listen = (here / *arguments.listen).string();
    }
    if (::chdir("/") != 0)
        ostrelLog(std::string("service agent: cannot leave the starting folder for /: ") + std::strerror(errno));
    return true;
}

std::unique_ptr<UnixLinkListener> openListener(const Arguments& arguments)
{
    if (arguments.listen)
        return UnixLinkListener::bindPath(*arguments.listen);
    if (auto fromSystemd = UnixLinkListener::fromSystemd())
        return fromSystemd;
    return UnixLinkListener::bindPath(Paths::serviceSocket());
}

// Lets a file write in progress finish (bounded), flushes the log and ends
// the process at once: the running job is cut off where it is, queued jobs
// are dropped, and their sessions stay pending for the application to resend.
[[noreturn]] void exitNow()
{
    if (!ExitBarrier::closeAndWait(std::chrono::seconds(10)))
        ostrelLog("service agent: writes still under way after 10 s are cut off; their sessions stay pending");
    OstrelLog::shared().sync();
    std::_Exit(0);
}

// Ends the service once, whoever asks first (the idle timer, a stop signal,
// the socket file gone): the server takes no new link and lets the listening
// socket go, so a client reaches a fresh instance at once; every open link
// hears the goodbye (a clean stop, not a crash, to the application); then the
// process exits as exitNow does. A second caller waits here for that end.
std::mutex stopping;
[[noreturn]] void stopAndExit(LinkServer& server, const std::string& why)
{
    stopping.lock(); // never unlocked: the process ends while holding it
    ostrelLog("service agent: " + why + ", stopping");
    server.stop(/*sayGoodbye=*/true);
    exitNow();
}

// A termination signal lands in this pipe, whichever thread takes it; the
// main thread reads it. Handlers work whatever threads exist before main.
int stopPipe[2] = {-1, -1};
// Set just before the first link can bring a job. Until then nothing of a
// session is being written and start-up may be stuck in a library that never
// returns, so a stop signal ends the process at once.
std::atomic<bool> serving{false};
static_assert(std::atomic<bool>::is_always_lock_free); // read in a signal handler

void onStopSignal(int signal)
{
    if (!serving.load())
        _exit(0);
    const int saved = errno;
    const char byte = char(signal);
    (void)::write(stopPipe[1], &byte, 1);
    errno = saved;
}

void catchStopSignals()
{
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep their default action: the process still ends
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// Waits on the main thread for a termination signal or for the socket file to
// go; returns why the service stops.
std::string awaitStop(const UnixLinkListener& listener)
{
    constexpr int checkPathEveryMs = 2000;
    for (;;) {
        pollfd wait{stopPipe[0], POLLIN, 0}; // a negative fd (no pipe) only times out
        char signal = 0;
        if (::poll(&wait, 1, checkPathEveryMs) > 0 && ::read(stopPipe[0], &signal, 1) == 1)
            return std::string("received SIG") + sigabbrev_np(signal);
        if (!listener.stillAtPath())
            return "socket file removed or replaced";
    }
}

// A process limit (RLIMIT_NPROC, a cgroup's pids.max) must not let the
// service listen without the threads to serve a link: the link server's
// listener and reaper, one link's reader and writer, and the room kept for
// another link. Throws when they cannot start.
void ensureRoomToServe()
{
    constexpr int needed = 2 + 2 + ThreadRoom::kept;
    if (const auto free = ThreadRoom::freeNow(needed); free && *free < needed)
        throw std::runtime_error("only " + std::to_string(*free) + " more threads may start; serving a link needs "
                                 + std::to_string(needed));
}

[[noreturn]] void serve(std::unique_ptr<UnixLinkListener> listener, const ServiceProgramOptions& options);

} // namespace

int runServiceProgram(int argc, char** argv, const ServiceProgramOptions& options)
{
    // An OpenMP runtime loaded already (a preloaded library) read its waits
    // before main: the program starts again with them, and says so.
    ThreadWaits::restartIfSpinning(argv);
    // The engines' runtime reads them when it loads, long after this.
    ThreadWaits::setForChildren();
    auto arguments = parseArguments(argc, argv);
    if (!arguments)
        return 2;
    if (!leaveTheCallersFolder(*arguments))
        return 1;
    if (arguments->version) {
        // The one start that loads the engines before it answers: what they found is the answer.
        const int cores = CpuTopology::usableCores();
        // Out before the engines load: a library that kills the process as it
        // is mapped must not take the lines already known with it.
        std::cout << "OstrelService " << OSTREL_VERSION << "\n" << "cores: " << cores << std::endl;
        try {
            EngineRuntimeLoader engines(options.engineModule, cores);
            const std::string described = engines.get().describe(); // before its line: a refusal has its own
            std::cout << "engines: " << described << "\n";
        } catch (const std::exception& e) {
            std::cout << "engines: none (" << e.what() << ")\n";
            return 1;
        }
        return 0;
    }

    catchStopSignals();
    std::unique_ptr<UnixLinkListener> listener;
    try {
        listener = openListener(*arguments);
    } catch (const UnixLinkListener::AlreadyRunning&) {
        return 0; // another instance serves the socket
    } catch (const std::exception& e) {
        ostrelLog(std::string("service agent: cannot listen: ") + e.what());
        OstrelLog::shared().sync();
        std::cerr << "OstrelService: " << e.what() << "\n";
        return 1;
    }
    try {
        serve(std::move(listener), options);
    } catch (const std::exception& e) {
        // Most often a thread that could not start (RLIMIT_NPROC): a client
        // that waits for this service then sees the link fail, not silence.
        ostrelLog(std::string("service agent: cannot start: ") + e.what());
        OstrelLog::shared().sync();
        std::cerr << "OstrelService: cannot start: " << e.what() << "\n";
        std::_Exit(1);
    }
}

namespace {

void serve(std::unique_ptr<UnixLinkListener> listener, const ServiceProgramOptions& options)
{
    const auto modelsRoot = ModelCatalog::modelsRoot();
    auto settings = std::make_shared<UserDefaultsSettingsStore>(JsonFileUserDefaults::standard());
    const int64_t idleUnloadSeconds = settings->load().idleUnloadSeconds; // read once per process

    SerialQueue idleQueue("com.vendrix.ostrel.holder.idle");
    TranscriptionQueue queue;
    SerialQueue exitQueue("com.vendrix.ostrel.exit");
    // Filled in once the server exists; the timer is armed only once it listens.
    std::function<void()> idleStop;
    const UnixLinkListener& listening = *listener; // owned by the server for the process's life
    IdleExit idleExit(
        exitQueue, options.idleExitDelay, [&] { idleStop(); }, [&] { return listening.clientWaiting(); });

    // Each job shares these cores out between the channels it runs at once
    // and the diarizer; work without a share (prewarm) uses them all. A team
    // asks ThreadRoom before it starts, so a process limit narrows it there.
    const int cores = CpuTopology::usableCores();
    // Loaded by the first job that creates an engine or a redactor, after its
    // memory gate, as a model is.
    EngineRuntimeLoader engines(options.engineModule, cores);

    ModelHolder::Config config;
    config.makeTranscription = [&engines, modelsRoot](EngineKind kind) {
        return engines.get().makeTranscription(kind, modelsRoot);
    };
    config.makeDiarization = [] { return std::make_shared<NeuralDiarizer>(); };
    const auto hook = options.beforeAudioRead;
    config.loadStereo = [&engines, hook](const std::filesystem::path& file) {
        EngineRuntime& runtime = engines.get();
        if (hook)
            hook(file);
        return runtime.loadStereoChannels16k(file);
    };
    config.loadMono = [&engines, hook](const std::filesystem::path& file) {
        EngineRuntime& runtime = engines.get();
        if (hook)
            hook(file);
        return runtime.loadMono16k(file);
    };
    config.idleUnloadSeconds = idleUnloadSeconds;
    config.echoCancellation = [settings] { return settings->load().echoCancellation; };
    config.redactPII = [settings] { return settings->load().redactPII; };
    config.makeRedactor = [&engines, modelsRoot] { return engines.get().makeRedactor(modelsRoot); };
    // What a job will hold beyond its engine's models that the gate's
    // policy does not count: the runtime while it is not loaded, and the
    // Russian names model that a redacting job loads for its whole run.
    config.extraBytes = [&engines, modelsRoot](const std::string& language, bool redact) {
        std::uint64_t bytes = engines.loaded() ? 0 : EngineRuntimeLoader::residentBytes;
        if (redact && redactionMayBeRussian(language))
            bytes += std::uint64_t(ModelCatalog::onDiskBytes(AuxModel::ruNER, modelsRoot).value_or(0));
        return bytes;
    };
    config.cores = cores;

    MemoryGate gate(MemoryGatePolicy::standard(), [] { return LinuxMemoryProbe::snapshot(); });
    ModelHolder holder(std::move(config), gate, idleQueue);

    LinkServer server(
        std::move(listener), [&] { return std::make_shared<ServiceImpl>(holder, queue); },
        [&](int delta) {
            if (delta < 0)
                idleExit.connectionClosed();
        });
    // A link is counted in (or refused once the idle exit has begun) before
    // it is greeted, so the exit never drops a link it let in.
    server.setAdmission([&] { return idleExit.connectionOpened(); });
    idleStop = [&] { stopAndExit(server, "idle exit"); };
    // A refused module stays refused in this process, which keeps the file it
    // opened at start: once the jobs that waited have had their refusal, the
    // service ends, so that the next start opens what is installed by then
    // (the new program beside the new module after an upgrade).
    queue.subscribe([&](const TranscriptionQueue::Progress& job) {
        if (job.fraction == 1 && job.index == job.total && engines.refused())
            exitQueue.post([&] {
                // A job that came since is answered first; its own end comes back here.
                if (queue.enqueuedTotal() == queue.completedTotal())
                    stopAndExit(server, "the engines' module is refused");
            });
    });
    if (options.beforeListening)
        options.beforeListening();
    if (options.loadEnginesAtStart)
        engines.get();
    ensureRoomToServe();
    serving = true;
    server.start();
    idleExit.start();
    ostrelLog("service agent: listening (idle unload " + std::to_string(idleUnloadSeconds) + " s, "
              + std::to_string(cores) + " cores; the engines load with the first job)");
    // Until the idle timer ends the process, the main thread waits for a
    // reason to stop early. Then no link is accepted or kept and the process
    // ends as the idle exit does. The running job is not cancelled: a
    // cancellation is the user's and would be recorded as a failure in its
    // meta.json, which resumption then skips.
    stopAndExit(server, awaitStop(listening));
}

} // namespace
} // namespace ostrel
