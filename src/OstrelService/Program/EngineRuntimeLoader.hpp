// Loads the engines' module (EngineRuntime.hpp) once, when the first job or
// prewarm needs an engine, and configures its threads. Until then the service
// holds no numerical library. Thread-safe; a failed load is tried again by
// the next job.
#pragma once

#include "OstrelService/Engines/EngineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace ostrel {

class EngineRuntimeLoader {
public:
    // `module`: the module's file; by default libOstrelEngineRuntime.so beside
    // the program, else in lib/ostrel under its install prefix. `cores`: the
    // runtime's thread count, as far as the process may start them beside
    // the room kept for a new link.
    EngineRuntimeLoader(std::optional<std::filesystem::path> module, int cores);

    // The runtime, loaded first when it is not. Throws the model-load error
    // (OstrelError) with the loader's reason when the module cannot load,
    // the shortage error when the runtime's threads cannot start.
    EngineRuntime& get();
    bool loaded() const;

    // What loading the runtime adds to the service's resident memory, with
    // some room: the memory gate counts it for a job that will load it. A
    // start that loads it (--version) peaks at 168 MB against 9 MB without.
    static constexpr std::uint64_t residentBytes = 200'000'000ULL;

    // The module's file as the program finds it (see the constructor).
    static std::filesystem::path defaultModule();

private:
    const std::optional<std::filesystem::path> module_;
    const int cores_;
    mutable std::mutex lock_;
    EngineRuntime* runtime_ = nullptr; // guarded by lock_; never unloaded
};

} // namespace ostrel
