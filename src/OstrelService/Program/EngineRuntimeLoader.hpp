// Loads the engines' module (EngineRuntime.hpp) once, when the first job or
// prewarm needs an engine, and configures its threads. Until then the service
// holds no numerical library. The module's file is opened when the loader is
// made (as the service starts) and mapped later through that descriptor, once
// it is checked whole and of this program's build: an upgrade that replaces
// the file meanwhile leaves this process its own module. The libraries it
// maps beside it are checked whole just before (EngineLibraries), and the
// load runs watched (EngineLoadWatch): one that died of a fault is refused at
// the next start until its files change. Thread-safe.
#pragma once

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelService/Engines/EngineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

// The GNU build-id of the engines' module built with this program: each
// program that loads the module defines it (ostrel_engine_host, from the
// module's file after its link).
extern "C" const char ostrelEngineModuleBuild[];

namespace ostrel {

class EngineRuntimeLoader {
public:
    // `module`: the module's file; by default libOstrelEngineRuntime.so beside
    // the program, else in lib/ostrel under its install prefix. `cores`: the
    // runtime's thread count, as far as the process may start them beside
    // the room kept for a new link.
    EngineRuntimeLoader(std::optional<std::filesystem::path> module, int cores);
    ~EngineRuntimeLoader();
    EngineRuntimeLoader(const EngineRuntimeLoader&) = delete;
    EngineRuntimeLoader& operator=(const EngineRuntimeLoader&) = delete;

    // The runtime, loaded first when it is not. Throws the shortage error
    // when the runtime's threads cannot start (the next job tries again), and
    // installationDamaged with the reason when the module is refused: missing,
    // unreadable, cut short, no library, of another build, a library it maps
    // cut short, unreadable or no library, its libraries do not load, or
    // they killed the last load and have not changed since. A refusal holds
    // for the process: only a new one opens the module installed by then.
    EngineRuntime& get();
    bool loaded() const;
    bool refused() const;

    // What loading the runtime adds to the service's resident memory, with
    // some room: the memory gate counts it for a job that will load it. A
    // start that loads it (--version) peaks at 168 MB against 9 MB without.
    static constexpr std::uint64_t residentBytes = 200'000'000ULL;

    // The module's file as the program finds it (see the constructor): the
    // one beside the program whenever something is there, readable or not.
    static std::filesystem::path defaultModule();

private:
    // Checks the module and the libraries it maps; answers what identifies
    // them (EngineLibraries::check). Throws the refusal.
    std::string checkFiles();
    // Maps the module checked; throws the refusal.
    EngineRuntime& map();
    // The module refused, and why.
    OstrelError refusal(const std::string& why) const;

    const std::filesystem::path file_;
    const int cores_;
    // Opened with the loader; -1 when it could not be, with why in openFailure_.
    int fd_ = -1;
    std::string openFailure_;
    mutable std::mutex lock_;
    // Guarded by lock_. The module's runtime once mapped (never unloaded),
    // and once its threads are configured too; or why it was refused.
    EngineRuntime* mapped_ = nullptr;
    EngineRuntime* runtime_ = nullptr;
    std::optional<OstrelError> refusal_;
    // What identifies the files checked, for the watch of every attempt.
    std::string files_;
};

} // namespace ostrel
