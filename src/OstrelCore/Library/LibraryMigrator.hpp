// Moves every session folder from the old library root into a new one when
// the user picks another library folder. Never overwrites: a taken name gets
// a number. Across volumes a folder is copied under a hidden ".partial-" name
// and renamed into place only when complete; leftovers of an interrupted copy
// are removed by the next migration into that root.
#pragma once

#include "OstrelCore/Library/LibraryFileOperations.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::LibraryMigrator {

struct Report {
    std::vector<std::string> moved;  // final names in the new root, in order
    std::vector<std::string> failed; // names in the old root, in order
    bool operator==(const Report&) const = default;
};

// Synchronous; may take long across volumes. Never throws.
Report migrate(const std::filesystem::path& oldRoot, const std::filesystem::path& newRoot,
               LibraryFileOperations& files = LibraryFileOperations::system());

// Both paths name the same folder once normalised and with links resolved.
bool sameRoot(const std::filesystem::path& a, const std::filesystem::path& b);

// "." + name + ".partial-" + an upper-case UUID.
std::string partialName(const std::string& finalName);
// Begins with "." and contains ".partial-".
bool isStalePartial(const std::string& name);

} // namespace ostrel::LibraryMigrator
