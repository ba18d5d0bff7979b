// One entry of the library index: a session folder, its audio hash, its
// creation time as the index orders by it, and its kind.
#pragma once

#include "OstrelCore/Sessions/SessionKind.hpp"
#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <filesystem>
#include <string>

namespace ostrel {

struct SessionRef {
    std::filesystem::path folder;
    std::string sha256;
    SessionDate createdAt;
    SessionKind kind = SessionKind::recorded;
    bool operator==(const SessionRef&) const = default;
};

} // namespace ostrel
