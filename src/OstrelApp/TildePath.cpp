/*
 * Replaces a leading home folder in a path with "~" for display, matching only at a path-component
 * boundary.
 */
#include "OstrelApp/TildePath.hpp"

#include "OstrelCore/Storage/Paths.hpp"

namespace ostrel {

std::string abbreviatingWithTilde(std::string_view path, std::string_view home)
{
    // Trailing slashes go but a lone "/" stays, so "/home/u//" is compared as "/home/u".
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    if (home.empty())
        return std::string(path);
    if (path == home)
        return "~";
    // With home "/", "/etc" becomes "~/etc".
    if (home == "/")
        return path.starts_with('/') ? "~" + std::string(path) : std::string(path);
    if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/')
        return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

std::string abbreviatingWithTilde(std::string_view path) { return abbreviatingWithTilde(path, Paths::home().string()); }

} // namespace ostrel
