#include "OstrelCore/Storage/OpenedPath.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace ostrel {

namespace fs = std::filesystem;

fs::path openedPath(const fs::path& name, LastName last)
{
    fs::path absolute = name;
    if (!name.is_absolute()) {
        std::error_code error;
        const fs::path current = fs::current_path(error);
        if (error)
            throw std::system_error(error, "cannot read " + name.string() + " against the current folder");
        absolute = current / name;
    }
    std::vector<fs::path> parts;
    for (const fs::path& part : absolute.relative_path()) {
        if (!part.empty())
            parts.push_back(part);
    }
    // The part that names nothing (yet), as written.
    const auto restAsWritten = [&parts](fs::path path, std::size_t from) {
        for (std::size_t j = from; j < parts.size(); ++j)
            path /= parts[j];
        return path;
    };
    // Resolved so far: an existing folder without links in it, so its parent
    // is where the kernel's ".." goes.
    fs::path resolved = absolute.root_path();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const fs::path& part = parts[i];
        if (part == ".")
            continue;
        if (part == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        const fs::path next = resolved / part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0)
            return restAsWritten(next, i + 1);
        if (!S_ISLNK(st.st_mode) || (last == LastName::kept && i + 1 == parts.size())) {
            resolved = next;
            continue;
        }
        std::error_code error;
        const fs::path target = fs::canonical(next, error);
        // A link that leads nowhere: the kernel goes no further either.
        if (error)
            return restAsWritten(next, i + 1);
        resolved = target;
    }
    return resolved;
}

} // namespace ostrel
