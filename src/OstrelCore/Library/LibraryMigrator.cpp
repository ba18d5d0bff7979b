#include "OstrelCore/Library/LibraryMigrator.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Storage/RandomUUID.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace ostrel::LibraryMigrator {

namespace {

using Type = LibraryFileOperations::Type;

// Copies a folder tree. Links are copied as links and never followed; a
// device, FIFO or socket inside a session fails the copy (its source stays).
std::error_code copyTree(LibraryFileOperations& files, const fs::path& from, const fs::path& to, unsigned mode)
{
    // Owner-writable while filling; the source's mode is set once the folder is complete.
    if (auto ec = files.makeDirectory(to, 0700))
        return ec;
    const auto names = files.list(from);
    if (!names)
        return std::make_error_code(std::errc::permission_denied);
    for (const auto& name : *names) {
        const auto st = files.status(from / name);
        if (!st)
            return std::make_error_code(std::errc::no_such_file_or_directory);
        std::error_code ec;
        switch (st->type) {
        case Type::directory: ec = copyTree(files, from / name, to / name, st->mode); break;
        case Type::regular: ec = files.copyFile(from / name, to / name, st->mode); break;
        case Type::symlink: ec = files.copySymlink(from / name, to / name); break;
        case Type::other: ec = std::make_error_code(std::errc::not_supported); break;
        }
        if (ec)
            return ec;
    }
    return files.setMode(to, mode);
}

std::string freeName(const LibraryFileOperations& files, const fs::path& root, const std::string& base,
                     std::uint64_t& next)
{
    for (;; ++next) {
        std::string name = next == 1 ? base : base + "-" + std::to_string(next);
        if (!files.exists(root / name))
            return name;
    }
}

// Moves one folder to the first free name of base, base-2 ...; answers the
// final name or the error. A name taken between the check and the move is
// skipped, never overwritten.
std::optional<std::string> moveFolder(LibraryFileOperations& files, const fs::path& source, const fs::path& newRoot,
                                      const std::string& base, std::error_code& error)
{
    std::uint64_t next = 1;
    bool copy = false;
    while (!copy) {
        const std::string name = freeName(files, newRoot, base, next);
        const auto ec = files.renameNoReplace(source, newRoot / name);
        if (!ec)
            return name;
        if (ec == std::errc::file_exists) {
            ++next;
            continue;
        }
        copy = true; // another volume, or any other reason: copy instead
    }

    const auto st = files.status(source);
    if (!st || st->type != Type::directory) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    std::string name = freeName(files, newRoot, base, next);
    const fs::path temp = newRoot / partialName(name);
    error = copyTree(files, source, temp, st->mode);
    while (!error) {
        error = files.renameNoReplace(temp, newRoot / name);
        if (!error) {
            files.removeAll(source); // a source that stays is still counted as moved
            return name;
        }
        if (error != std::errc::file_exists)
            break;
        ++next;
        name = freeName(files, newRoot, base, next);
        error.clear();
    }
    files.removeAll(temp);
    return std::nullopt;
}

void cleanupStaleTemps(LibraryFileOperations& files, const fs::path& root)
{
    const auto names = files.list(root);
    if (!names)
        return;
    for (const auto& name : *names)
        if (isStalePartial(name))
            files.removeAll(root / name);
}

} // namespace

std::string partialName(const std::string& finalName) { return "." + finalName + ".partial-" + randomUUID(); }

bool isStalePartial(const std::string& name)
{
    return !name.empty() && name[0] == '.' && name.find(".partial-") != std::string::npos;
}

bool sameRoot(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    const auto resolve = [&](const fs::path& p) {
        return fs::weakly_canonical(fs::absolute(p, ec).lexically_normal(), ec);
    };
    const fs::path ra = resolve(a);
    const fs::path rb = resolve(b);
    return !ec && ra == rb;
}

Report migrate(const fs::path& oldRoot, const fs::path& newRoot, LibraryFileOperations& files)
{
    Report report;
    if (sameRoot(oldRoot, newRoot))
        return report;
    auto names = files.list(oldRoot);
    if (!names)
        return report;
    std::erase_if(*names, [](const std::string& n) { return n.empty() || n[0] == '.'; });
    cleanupStaleTemps(files, newRoot);
    std::stable_sort(names->begin(), names->end());
    std::error_code ec;
    const fs::path resolvedNew = fs::weakly_canonical(fs::absolute(newRoot, ec), ec);

    for (const auto& name : *names) {
        const fs::path entry = oldRoot / name;
        const auto st = files.status(entry);
        if (!st || st->type != Type::directory)
            continue; // plain files, links and unreadable entries stay
        if (!files.exists(entry / SessionMetaFile::fileName))
            continue; // only session folders move
        // A folder cannot be copied into a root that lies inside itself.
        const fs::path resolvedEntry = fs::weakly_canonical(fs::absolute(entry, ec), ec);
        const auto rel = resolvedNew.lexically_relative(resolvedEntry);
        if (!rel.empty() && *rel.begin() != "..") {
            report.failed.push_back(name);
            continue;
        }
        std::error_code error;
        if (const auto finalName = moveFolder(files, entry, newRoot, name, error))
            report.moved.push_back(*finalName);
        else
            report.failed.push_back(name);
    }
    return report;
}

} // namespace ostrel::LibraryMigrator
