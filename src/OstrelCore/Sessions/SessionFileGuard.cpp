/*
 * Resolves both paths to absolute, weakly canonical form, requires the file to lie at or below the
 * root, then refuses a file whose own last component is a symbolic link or that does not resolve
 * to a regular file.
 */
#include "OstrelCore/Sessions/SessionFileGuard.hpp"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ostrel::SessionFileGuard {

std::optional<fs::path> safeRegularFile(const fs::path& file, const fs::path& root)
{
    std::error_code ec;
    const fs::path resolvedRoot = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec)
        return std::nullopt;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec)
        return std::nullopt;

    const std::string r = resolvedRoot.string();
    const std::string p = resolved.string();
    // Prefix test on whole components: with root /lib, /lib/a passes but /libx/a fails, because
    // the byte after the prefix is not a slash.
    const bool inside = p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 &&
                                   (r.back() == '/' || p[r.size()] == '/'));
    if (!inside)
        return std::nullopt;

    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return std::nullopt;
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return resolved;
}

} // namespace ostrel::SessionFileGuard
