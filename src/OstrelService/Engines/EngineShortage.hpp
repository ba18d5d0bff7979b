// A failure that is a shortage of memory or threads, wherever it surfaced:
// the allocator (std::bad_alloc), the kernel refusing a thread (EAGAIN: the
// process limit, a full pids cgroup) or libtorch's allocator, even wrapped in
// another error's text. Told by the shortage's own code, transcription.oom,
// never as a model that failed to load.
#pragma once

#include "OstrelCore/Errors/OstrelError.hpp"

#include <exception>

namespace ostrel::EngineShortage {

bool isShortage(const std::exception_ptr& error);

// OstrelError transcriptionOOM for a shortage, else `error` itself.
std::exception_ptr readable(std::exception_ptr error);

// What an engine throws for a failure of its runtime: transcriptionOOM for a
// shortage, else `otherwise` (its own error).
OstrelError errorFor(const std::exception_ptr& error, OstrelError otherwise);

} // namespace ostrel::EngineShortage
