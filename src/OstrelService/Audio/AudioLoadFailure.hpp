// The error a job reports when its audio file cannot be loaded. Only a
// decoding or format failure is "audio.unreadable", with the reason's word
// and the loader's own text after it; a missing file, a read the system
// refused or failed, and memory keep codes of their own. The pipeline
// records it in meta.json and the service replies with it.
#pragma once

#include "OstrelCore/Errors/OstrelError.hpp"

namespace ostrel {

class MediaError;

namespace AudioLoadFailure {

OstrelError error(const MediaError& failure);

} // namespace AudioLoadFailure
} // namespace ostrel
