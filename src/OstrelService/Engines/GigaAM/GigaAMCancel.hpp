// The one place the Russian engine turns a stop request into its cancellation error.
#pragma once

#include "OstrelCore/Errors/OstrelError.hpp"

#include <stop_token>

namespace ostrel {

inline void throwIfCancelled(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw OstrelError::transcriptionCancelled();
}

} // namespace ostrel
