/*
 * Turns /proc/self/cgroup text into the cgroup folders for one controller, then lists the folders
 * from one of them up to its hierarchy's root. of() yields folder-and-root pairs, and upToRoot()
 * walks each pair's parents.
 */
#include "OstrelPlatform/System/CgroupFolders.hpp"

#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace ostrel::CgroupFolders {

std::vector<Hierarchy> of(std::string_view selfCgroup, const fs::path& cgroupRoot, std::string_view controller)
{
    std::vector<Hierarchy> out;
    std::istringstream lines{std::string(selfCgroup)};
    for (std::string line; std::getline(lines, line);) {
        // "hierarchy-ID:controllers:path"; v2 is "0::path".
        const size_t a = line.find(':');
        // With no first colon, b stays npos and the line is skipped.
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        // relative_path drops the leading "/", so "0::/a.slice" joins as root/"a.slice" instead of
        // replacing root.
        const fs::path path = fs::path(line.substr(b + 1)).relative_path();
        if (path.lexically_normal().string().starts_with(".."))
            continue;
        if (controllers.empty()) {
            // Under a hybrid layout v2 lives in "unified".
            for (const fs::path& root : {cgroupRoot, cgroupRoot / "unified"})
                out.push_back({root / path, root, false});
        } else {
            std::istringstream names(controllers);
            for (std::string name; std::getline(names, name, ',');)
                if (name == controller)
                    out.push_back({cgroupRoot / name / path, cgroupRoot / name, true});
        }
    }
    return out;
}

std::vector<fs::path> upToRoot(fs::path folder, const fs::path& root)
{
    std::vector<fs::path> out;
    while (true) {
        out.push_back(folder);
        // Folder /sys/fs/cgroup/a with root /sys/fs/cgroup pushes a, then the root, and stops on
        // equality.
        if (folder == root || !folder.has_parent_path() || folder.parent_path() == folder)
            break;
        folder = folder.parent_path();
        // A folder not under root stops once it is shorter than root, instead of climbing to "/".
        if (folder.string().size() < root.string().size())
            break;
    }
    return out;
}

} // namespace ostrel::CgroupFolders
