// The one cancellation error of engines, pipeline, holder and queue: the
// OstrelError whose code (and reply) is "transcription.cancelled".
#pragma once

#include "OstrelCore/Errors/OstrelError.hpp"

#include <exception>
#include <stop_token>

namespace ostrel {

inline void throwIfCancelled(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw OstrelError::transcriptionCancelled();
}

inline bool isCancellation(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const OstrelError& e) {
        return e.kind() == OstrelError::Case::transcriptionCancelled;
    } catch (...) {
    }
    return false;
}

} // namespace ostrel
