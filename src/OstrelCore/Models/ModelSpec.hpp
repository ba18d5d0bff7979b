// One row of the model catalogue: where a pack comes from on the model hub,
// which folder below the models root it occupies and which files prove it is
// installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

struct ModelSpec {
    std::string repo;                 // "owner/name" on the model hub
    std::string dirName;              // the pack's folder directly below the models root
    std::vector<std::string> markers; // relative paths; installed when every one exists
    int64_t approxBytes = 0;          // for display and estimates only

    bool operator==(const ModelSpec&) const = default;
};

} // namespace ostrel
