/*
 * Identifies the file behind an open descriptor as a (device, inode) pair using only /proc text.
 * fdinfo gives the mount id and inode, and that same process's mountinfo turns the mount id into a
 * device number. ofDescriptor does this for one descriptor of this process. holdsOpen walks every
 * descriptor of another process and compares each with the pair. fdInfo and mountDevice only parse
 * text handed to them.
 */
#include "OstrelPlatform/System/OpenFiles.hpp"

#include "OstrelCore/Storage/FileIO.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>

#include <sys/sysmacros.h>

namespace ostrel::OpenFiles {

namespace {

// fdinfo lists every watch of an inotify or epoll descriptor: those are
// not the files asked about and may be skipped.
constexpr std::uint64_t fdInfoBound = 64 << 10;
// A process's whole mount table is read at once, up to 16 MiB.
constexpr std::uint64_t mountInfoBound = 16 << 20;

template <typename Number>
std::optional<Number> wholeNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "23" parses, while "23 " and "" do not.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The next line of `text`, taken off it.
std::string_view takeLine(std::string_view& text)
{
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is taken whole, and the text left behind is empty.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

// The next space-separated word of `text`, taken off it.
std::string_view takeWord(std::string_view& text)
{
    // Leading spaces are skipped; when only spaces remain, the word is empty and the text is used
    // up.
    const auto start = text.find_first_not_of(' ');
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    const auto end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(word.size());
    return word;
}

std::optional<FileId> identify(const std::string& proc, const FdInfo& info)
{
    // mountinfo is read afresh on each call, from the same process's /proc entry as the fdinfo
    // whose mount id it resolves.
    const auto mounts = FileIO::readBounded(proc + "/mountinfo", mountInfoBound);
    const auto device = mounts ? mountDevice(*mounts, info.mountId) : std::nullopt;
    if (!device)
        return std::nullopt;
    return FileId{*device, info.inode};
}

} // namespace

std::optional<FdInfo> fdInfo(std::string_view text)
{
    // "pos:\t0\nflags:\t02\nmnt_id:\t23\nino:\t3\n", then lines of the file's kind.
    std::optional<int> mount;
    std::optional<std::uint64_t> inode;
    // Parsing stops once both keys are found, so the many lines that follow for epoll or inotify
    // descriptors are not scanned.
    while (!text.empty() && !(mount && inode)) {
        const std::string_view line = takeLine(text);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        // min turns npos into the full size, so a value of only blanks becomes empty and then
        // fails to parse.
        value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
        // Only the first mnt_id and ino count, and a malformed one makes the whole text give
        // nothing rather than being skipped.
        if (key == "mnt_id" && !mount) {
            if (!(mount = wholeNumber<int>(value)))
                return std::nullopt;
        } else if (key == "ino" && !inode) {
            if (!(inode = wholeNumber<std::uint64_t>(value)))
                return std::nullopt;
        }
    }
    if (!mount || !inode)
        return std::nullopt;
    return FdInfo{*mount, *inode};
}

std::optional<std::uint64_t> mountDevice(std::string_view mountinfo, int mountId)
{
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
    // mount's id, its parent's, then the device of its file system.
    while (!mountinfo.empty()) {
        std::string_view line = takeLine(mountinfo);
        // A line whose first word is not a number compares as nothing and is skipped.
        if (wholeNumber<int>(takeWord(line)) != mountId)
            continue;
        // The parent's id is dropped; the third word is the device, so "98:0" gives makedev(98,
        // 0).
        takeWord(line);
        const std::string_view device = takeWord(line);
        const auto colon = device.find(':');
        const auto major = wholeNumber<unsigned>(device.substr(0, colon));
        const auto minor = colon == std::string_view::npos ? std::nullopt
                                                           : wholeNumber<unsigned>(device.substr(colon + 1));
        if (!major || !minor)
            return std::nullopt;
        return std::uint64_t(makedev(*major, *minor));
    }
    return std::nullopt;
}

std::optional<FileId> ofDescriptor(int fd)
{
    const auto text = FileIO::readBounded("/proc/self/fdinfo/" + std::to_string(fd), fdInfoBound);
    const auto info = text ? fdInfo(*text) : std::nullopt;
    return info ? identify("/proc/self", *info) : std::nullopt;
}

bool holdsOpen(pid_t pid, const FileId& file)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    // An fdinfo folder that cannot be opened ends the walk with false, and a descriptor closed
    // during the walk simply fails to read.
    for (std::filesystem::directory_iterator fd(proc + "/fdinfo", error), end; !error && fd != end;
         fd.increment(error)) {
        const auto text = FileIO::readBounded(fd->path(), fdInfoBound);
        const auto info = text ? fdInfo(*text) : std::nullopt;
        // The mount table only for a descriptor of that inode number.
        if (info && info->inode == file.inode && identify(proc, *info) == file)
            return true;
    }
    return false;
}

} // namespace ostrel::OpenFiles
