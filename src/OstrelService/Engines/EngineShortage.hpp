// A failure that is a shortage of memory or of threads, wherever it
// surfaced: the allocator (std::bad_alloc) or libtorch's allocator, even
// wrapped in another error's text, for memory; the kernel refusing a thread
// (EAGAIN: the process limit, a full pids cgroup) for threads. Each is told
// by its own code, transcription.oom or transcription.threads, never as a
// model that failed to load.
#pragma once

#include "OstrelCore/Errors/OstrelError.hpp"

#include <exception>

namespace ostrel::EngineShortage {

enum class Shortage { none, memory, threads };

Shortage of(const std::exception_ptr& error);

// The shortage's own error for a shortage, else `error` itself.
std::exception_ptr readable(std::exception_ptr error);

// What an engine throws for a failure of its runtime: the shortage's own
// error for a shortage, else `otherwise` (its own error).
OstrelError errorFor(const std::exception_ptr& error, OstrelError otherwise);

} // namespace ostrel::EngineShortage
