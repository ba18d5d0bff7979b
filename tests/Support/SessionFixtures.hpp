// Session records the service tests start from.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"

namespace ostrel::test {

// A stereo ("L=mic R=system") m4a session "ID" in English, not yet transcribed.
SessionMeta pendingMeta();

} // namespace ostrel::test
