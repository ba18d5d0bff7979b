// Where the limits of this process's cgroups are: the folders /proc/self/cgroup
// names for one controller, and the folders above each up to its hierarchy's
// root (a limit anywhere on the way binds the process).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace ostrel::CgroupFolders {

struct Hierarchy {
    std::filesystem::path folder; // the process's cgroup
    std::filesystem::path root;   // the hierarchy's root
    bool v1 = false;              // a v1 hierarchy of the controller's own (its files' names differ)
};

// From /proc/self/cgroup's text ("ID:controllers:path" lines): under v2
// ("0::path") the folder below `cgroupRoot` and, for a hybrid layout, below
// `cgroupRoot`/"unified"; under v1 the one below `cgroupRoot`/`controller`.
// Paths that climb out of the root are left out.
std::vector<Hierarchy> of(std::string_view selfCgroup, const std::filesystem::path& cgroupRoot,
                          std::string_view controller);

// `folder` and every folder above it up to `root`, nearest first.
std::vector<std::filesystem::path> upToRoot(std::filesystem::path folder, const std::filesystem::path& root);

} // namespace ostrel::CgroupFolders
