// The file operations library migration is built from, behind one interface
// so tests can make a rename cross volumes or a copy fail half-way. The
// default implementation works on the real file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ostrel {

class LibraryFileOperations {
public:
    enum class Type { directory, regular, symlink, other };
    struct Status {
        Type type;
        unsigned mode; // permission bits
    };

    virtual ~LibraryFileOperations() = default;

    // Names of a folder's direct entries, hidden ones included; nothing when unreadable.
    virtual std::optional<std::vector<std::string>> list(const std::filesystem::path& folder) const;
    // lstat: the entry itself, never a link's target.
    virtual std::optional<Status> status(const std::filesystem::path& path) const;
    // Something (even a dangling link) is at the path.
    bool exists(const std::filesystem::path& path) const { return status(path).has_value(); }
    // rename that never replaces: EEXIST when the destination is taken, EXDEV
    // across volumes. Falls back to check-then-rename only where the file
    // system cannot refuse to replace.
    virtual std::error_code renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual std::error_code makeDirectory(const std::filesystem::path& path, unsigned mode);
    virtual std::error_code setMode(const std::filesystem::path& path, unsigned mode);
    // A new file with the source's bytes, mode and modification time.
    virtual std::error_code copyFile(const std::filesystem::path& from, const std::filesystem::path& to, unsigned mode);
    // A new link with the same target text (the target is never followed).
    virtual std::error_code copySymlink(const std::filesystem::path& from, const std::filesystem::path& to);
    // Removes recursively without following links; failures are ignored.
    virtual void removeAll(const std::filesystem::path& path);

    static LibraryFileOperations& system();
};

} // namespace ostrel
