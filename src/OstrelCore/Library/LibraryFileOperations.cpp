/*
 * Implements the interface's file operations on the real file system with POSIX calls, turning
 * each failing call's errno into a std::error_code. Inspection through list and status never
 * follows links. renameNoReplace asks the kernel to refuse replacement and checks for itself only
 * where that flag is unsupported. copyFile fills an owner-only file and gives it its final mode
 * and times only once the bytes are synced. removeAll opens up folders before deleting them.
 * system() hands out one shared instance.
 */
#include "OstrelCore/Library/LibraryFileOperations.hpp"

#include "OstrelCore/Storage/UniqueFd.hpp"

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

} // namespace

std::optional<std::vector<std::string>> LibraryFileOperations::list(const fs::path& folder) const
{
    DIR* dir = ::opendir(folder.c_str());
    // An unopenable folder gives nullopt, while an empty one gives an empty vector.
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<LibraryFileOperations::Status> LibraryFileOperations::status(const fs::path& path) const
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    // lstat describes the entry itself, so a link to a folder reports symlink, not directory.
    const Type type = S_ISDIR(st.st_mode) ? Type::directory
                      : S_ISREG(st.st_mode) ? Type::regular
                      : S_ISLNK(st.st_mode) ? Type::symlink
                                            : Type::other;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the type bits, so a
    // folder's 040755 becomes 0755.
    return Status{type, static_cast<unsigned>(st.st_mode & 07777)};
}

std::error_code LibraryFileOperations::renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // Only EINVAL or ENOSYS, meaning the flag or call is unsupported, reach the fallback; EEXIST,
    // EXDEV and the rest are returned as they are.
    if (errno != EINVAL && errno != ENOSYS)
        return lastError();
    // The file system cannot refuse to replace: check, then rename.
    if (exists(to))
        return std::make_error_code(std::errc::file_exists);
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : lastError();
}

std::error_code LibraryFileOperations::makeDirectory(const fs::path& path, unsigned mode)
{
    return ::mkdir(path.c_str(), mode) == 0 ? std::error_code{} : lastError();
}

std::error_code LibraryFileOperations::setMode(const fs::path& path, unsigned mode)
{
    return ::chmod(path.c_str(), mode) == 0 ? std::error_code{} : lastError();
}

std::error_code LibraryFileOperations::copyFile(const fs::path& from, const fs::path& to, unsigned mode)
{
    // O_NOFOLLOW makes a link at the source fail to open instead of copying its target.
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        return lastError();
    struct stat st {};
    // fstat on the open descriptor checks the same file that is then read.
    if (::fstat(in.get(), &st) != 0)
        return lastError();
    if (!S_ISREG(st.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    // Owner-only until the copy is complete; the source's mode is set at the end.
    const UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Because of O_EXCL, an existing destination fails here with EEXIST.
    if (out.get() < 0)
        return lastError();
    off_t offset = 0;
    // sendfile may move fewer bytes than asked and advances offset itself; a 10 MiB file copied 4
    // MiB at a time asks for 10, then 6, then 2 MiB.
    while (offset < st.st_size) {
        const ssize_t n = ::sendfile(out.get(), in.get(), &offset, static_cast<size_t>(st.st_size - offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (n == 0)
            break; // the source shrank meanwhile
    }
    // The data reaches the disk before the file gets its final mode.
    if (::fsync(out.get()) != 0)
        return lastError();
    if (::fchmod(out.get(), mode) != 0)
        return lastError();
    // Carries over the source's access and modification times.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times); // times are a courtesy; a failure does not fail the copy
    return {};
}

std::error_code LibraryFileOperations::copySymlink(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    // The link's stored text comes back unresolved, so relative targets stay relative.
    const fs::path target = fs::read_symlink(from, ec);
    if (ec)
        return ec;
    fs::create_symlink(target, to, ec);
    return ec;
}

void LibraryFileOperations::removeAll(const fs::path& path)
{
    std::error_code ec;
    // Nothing at the path ends here; a link, even to a folder, is removed as a link.
    const auto st = status(path);
    if (!st)
        return;
    if (st->type != Type::directory) {
        fs::remove(path, ec);
        return;
    }
    // A read-only folder inside a copy would stop remove_all; open them up first.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The symlink check keeps a linked folder's target from having its permissions changed.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

LibraryFileOperations& LibraryFileOperations::system()
{
    // A function-local static, built on first call with thread-safe initialisation.
    static LibraryFileOperations operations;
    return operations;
}

} // namespace ostrel
