/*
 * Builds a MemorySnapshot from small text files under /proc and the cgroup tree, reading each one
 * with a size bound. Every parse step returns nothing on failure, so a field whose source is
 * unreadable keeps the snapshot's default. Available bytes start from MemAvailable. They are then
 * lowered to the smallest headroom found along the process's memory cgroups, walking from each
 * cgroup up to its root.
 */
#include "OstrelPlatform/Memory/LinuxMemoryProbe.hpp"

#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelPlatform/System/CgroupFolders.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel::LinuxMemoryProbe {

namespace {

// /proc and cgroup files are small; the bound only guards against surprises.
constexpr std::uint64_t maxFileBytes = 64 * 1024;

std::optional<std::string> readSmall(const fs::path& file) { return FileIO::readBounded(file, maxFileBytes); }

// Skips leading spaces and tabs, then reads decimal digits and ignores any trailing text such as "
// kB". Text that does not start with a digit, or a value beyond 64 bits, gives nothing.
std::optional<std::uint64_t> parseUnsigned(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// The rest of the first line that starts with `name` and then `separator`.
std::optional<std::string_view> restOfLine(std::string_view text, std::string_view name, char separator)
{
    // Goes line by line. The name must be followed directly by the separator, so "MemTotal" does
    // not match a "MemTotalX:" line.
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == separator)
            return line.substr(name.size() + 1);
        at = end + 1;
    }
    return std::nullopt;
}

// An empty optional takes the first room as it is; after that, only smaller values replace it.
void keepLeast(std::optional<std::uint64_t>& least, std::uint64_t room) { least = least ? std::min(*least, room) : room; }

// A cgroup limit file: "max" (v2) or a number; absurdly large numbers (v1's
// "unlimited" is 2^63 rounded to a page) count as no limit.
std::optional<std::uint64_t> readLimit(const fs::path& file)
{
    const auto text = readSmall(file);
    if (!text || text->starts_with("max"))
        return std::nullopt;
    const auto value = parseUnsigned(*text);
    if (!value || *value >= (std::uint64_t{1} << 62))
        return std::nullopt;
    return value;
}

// The file cache a cgroup's usage counts that the kernel reclaims before it
// kills anything (its inactive part: read once, such as a model file just
// loaded), from the "memory.stat" line `name`; 0 when unreadable.
std::uint64_t reclaimable(const fs::path& folder, std::string_view name)
{
    const auto stat = readSmall(folder / "memory.stat");
    const auto rest = stat ? restOfLine(*stat, name, ' ') : std::nullopt;
    // A missing memory.stat, or a missing line in it, counts as nothing reclaimable, so the usage
    // is then taken in full.
    return rest ? parseUnsigned(*rest).value_or(0) : 0;
}

std::optional<std::uint64_t> leastHeadroom(const fs::path& folder, const fs::path& root, const char* limitName,
                                           const char* usageName, std::string_view inactiveFileName)
{
    std::optional<std::uint64_t> least;
    // Each level that sets a limit adds its own room, and levels without one are skipped. The
    // result is empty only when no level sets a limit.
    for (const fs::path& at : CgroupFolders::upToRoot(folder, root)) {
        if (const auto limit = readLimit(at / limitName)) {
            const auto usageText = readSmall(at / usageName);
            auto usage = usageText ? parseUnsigned(*usageText) : std::nullopt;
            if (usage)
                *usage -= std::min(*usage, reclaimable(at, inactiveFileName));
            // Unreadable usage counts the whole limit as room, and usage at or over the limit
            // gives 0. For example, a 1000 MiB limit with 900 MiB used, of which 300 MiB is
            // inactive file cache, leaves 400 MiB.
            const std::uint64_t room = usage ? (*usage >= *limit ? 0 : *limit - *usage) : *limit;
            keepLeast(least, room);
        }
    }
    return least;
}

} // namespace

std::optional<std::uint64_t> meminfoField(std::string_view meminfo, std::string_view name)
{
    const auto rest = restOfLine(meminfo, name, ':');
    const auto value = rest ? parseUnsigned(*rest) : std::nullopt;
    if (!value)
        return std::nullopt;
    // Values marked kB are multiplied by 1024, so "MemAvailable:  2048 kB" gives 2097152 bytes.
    // Values without the unit pass through unchanged.
    return rest->find("kB") != std::string_view::npos ? *value * 1024 : *value;
}

MemoryPressure parsePressure(std::string_view psi)
{
    // Reads the "avg10=" number on the line that starts with KIND and a space. A missing line, a
    // missing key or an unparsable number all read as 0.
    const auto avg10 = [&](std::string_view kind) -> double {
        const auto rest = restOfLine(psi, kind, ' ');
        const size_t key = rest ? rest->find("avg10=") : std::string_view::npos;
        if (key == std::string_view::npos)
            return 0;
        double value = 0;
        const auto text = rest->substr(key + 6);
        const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc() ? value : 0;
    };
    // "full" is tested first, so full avg10=12.5 gives critical whatever the "some" line says.
    if (avg10("full") >= 10.0)
        return MemoryPressure::critical;
    if (avg10("some") >= 10.0)
        return MemoryPressure::warning;
    return MemoryPressure::normal;
}

std::optional<std::uint64_t> cgroupHeadroom(const Sources& sources)
{
    const auto text = readSmall(sources.selfCgroup);
    if (!text)
        return std::nullopt;
    std::optional<std::uint64_t> least;
    // v1 and v2 hierarchies use different file names and stat keys. The smallest room across all
    // hierarchies wins.
    for (const auto& cgroup : CgroupFolders::of(*text, sources.cgroupRoot, "memory")) {
        const auto room = cgroup.v1 ? leastHeadroom(cgroup.folder, cgroup.root, "memory.limit_in_bytes",
                                                    "memory.usage_in_bytes", "total_inactive_file")
                                    : leastHeadroom(cgroup.folder, cgroup.root, "memory.max", "memory.current",
                                                    "inactive_file");
        if (room)
            keepLeast(least, *room);
    }
    return least;
}

MemorySnapshot snapshot(const Sources& sources)
{
    MemorySnapshot s;
    if (const auto psi = readSmall(sources.pressure))
        s.pressure = parsePressure(*psi);
    const auto meminfo = readSmall(sources.meminfo);
    if (meminfo) {
        // Only MemAvailable sets availableBytes; when the field is missing, the snapshot's default
        // stays.
        if (const auto available = meminfoField(*meminfo, "MemAvailable"))
            s.availableBytes = *available;
        s.totalBytes = meminfoField(*meminfo, "MemTotal").value_or(0);
    }
    // The cgroup headroom can only lower availableBytes, never raise it.
    if (const auto headroom = cgroupHeadroom(sources))
        s.availableBytes = std::min(s.availableBytes, *headroom);
    if (const auto statm = readSmall(sources.selfStatm)) {
        // "size resident shared ..." in pages.
        const size_t space = statm->find(' ');
        // Takes the second field, the resident pages, and multiplies it by the page size: 5000
        // pages of 4096 bytes give 20480000 bytes.
        if (space != std::string::npos)
            if (const auto pages = parseUnsigned(std::string_view(*statm).substr(space + 1)))
                s.footprintBytes = *pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    return s;
}

MemorySnapshot snapshot() { return snapshot(Sources{}); }

} // namespace ostrel::LinuxMemoryProbe
