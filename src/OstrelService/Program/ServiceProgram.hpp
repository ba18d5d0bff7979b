// The whole of OstrelService as a function, so that the shipped program and
// the test build (tests/OstrelService/Program/ServiceForTests) run the same
// code; only the test build fills in the options' seams.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace ostrel {

struct ServiceProgramOptions {
    // From the last link's end (or from listening, when none comes) to the exit.
    std::chrono::milliseconds idleExitDelay = std::chrono::seconds(120);
    // Runs last in start-up, just before the service listens.
    std::function<void()> beforeListening;
    // Runs as a job opens its audio file, before the decoder reads it.
    std::function<void(const std::filesystem::path& file)> beforeAudioRead;
    // Loads the engines' runtime before listening, as every start did when
    // the program linked it: the benchmark's measure of what a lazy start saves.
    bool loadEnginesAtStart = false;
    // The engines' module's file; by default where the program finds it
    // (EngineRuntimeLoader::defaultModule).
    std::optional<std::filesystem::path> engineModule;
};

// OstrelService [--listen PATH] | --version. Returns the exit status when
// start-up fails (2: arguments it does not take) and after --version (1 when
// the engines do not load); otherwise never returns.
int runServiceProgram(int argc, char** argv, const ServiceProgramOptions& options = {});

} // namespace ostrel
