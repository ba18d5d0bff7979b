#include "OstrelService/Program/EngineLibraries.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel::EngineLibraries {
namespace {

// One entry of a run path as the dynamic loader reads it, or "" for one it
// would not search from here: $ORIGIN is the object's folder; other tokens
// and relative entries never name an installation's folder (check-runpaths).
fs::path expanded(std::string entry, const fs::path& origin)
{
    for (const std::string token : {"${ORIGIN}", "$ORIGIN"})
        for (std::size_t at; (at = entry.find(token)) != std::string::npos;)
            entry.replace(at, token.size(), origin.string());
    if (entry.empty() || entry.front() != '/' || entry.find('$') != std::string::npos)
        return {};
    return entry;
}

// The file as the user finds it: a library's name is mostly a link to it.
fs::path shown(const fs::path& file)
{
    std::error_code error;
    const fs::path real = fs::canonical(file, error);
    return error ? file : real;
}

class Checker {
public:
    std::string lines;

    // Checks `file`, once; answers what it needs, or nothing when it was checked already.
    std::optional<ModuleFile::Library> take(const fs::path& file)
    {
        const fs::path name = shown(file);
        if (!checked_.insert(name).second)
            return std::nullopt;
        const auto refusal = [&](const std::string& why) {
            return OstrelError::installationDamaged("the engines' library " + name.string() + " " + why);
        };
        // Non-blocking: a pipe in a library's place must not hold the load up.
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw refusal(std::string("cannot be opened: ") + std::strerror(errno));
        try {
            ModuleFile::Library library = ModuleFile::inspect(fd);
            lines += identity(fd, name);
            ::close(fd);
            return library;
        } catch (const ModuleFile::Refused& e) {
            ::close(fd);
            throw refusal(e.what());
        }
    }

private:
    std::set<fs::path> checked_;
};

// ggml's back ends: "libggml-<name>-<variant>.so" and "libggml-<name>.so" in
// the folder of the libggml loaded (ggml_backend_load_all_from_path as the
// Whisper recognizer calls it), every one of them mapped.
bool isGgml(const std::string& needed) { return needed == "libggml.so" || needed.starts_with("libggml.so."); }
bool isGgmlBackEnd(const std::string& name) { return name.starts_with("libggml-") && name.ends_with(".so"); }

} // namespace

std::string identity(int fd, const fs::path& file)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return "? " + file.string() + "\n";
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " "
           + std::to_string(std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec) + " "
           + file.string() + "\n";
}

std::string check(const ModuleFile::Library& module, const fs::path& origin)
{
    // The dynamic loader looks in LD_LIBRARY_PATH's folders before an
    // object's DT_RUNPATH: a library found there is the one it maps.
    std::vector<std::string> first;
    if (const char* paths = std::getenv("LD_LIBRARY_PATH"))
        for (std::string_view rest = paths; !rest.empty();) {
            const std::size_t colon = rest.find(':');
            first.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    Checker checker;
    // As the dynamic loader does: a name found once is not looked for again,
    // and each object's own run path serves only the names it needs itself.
    std::set<std::string> found;
    std::optional<fs::path> ggmlFolder;
    std::deque<std::pair<ModuleFile::Library, fs::path>> pending{{module, origin}};
    while (!pending.empty()) {
        const auto [library, from] = std::move(pending.front());
        pending.pop_front();
        for (const std::string& needed : library.needed) {
            if (found.contains(needed))
                continue;
            std::vector<std::string> folders = first;
            folders.insert(folders.end(), library.runPath.begin(), library.runPath.end());
            for (const std::string& entry : folders) {
                const fs::path folder = expanded(entry, from);
                const fs::path file = folder / needed;
                struct stat info {};
                if (folder.empty() || (::stat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)))
                    continue;
                found.insert(needed);
                if (isGgml(needed))
                    ggmlFolder = shown(file).parent_path();
                if (auto next = checker.take(file))
                    pending.emplace_back(std::move(*next), folder);
                break;
            }
        }
    }
    if (ggmlFolder) {
        std::error_code error;
        std::set<fs::path> backEnds; // in order, whatever the folder's
        for (fs::directory_iterator it(*ggmlFolder, error), end; !error && it != end; it.increment(error)) {
            std::error_code unreadable; // ggml passes over what it cannot tell a file
            if (isGgmlBackEnd(it->path().filename().string()) && it->is_regular_file(unreadable))
                backEnds.insert(it->path());
        }
        for (const auto& file : backEnds)
            checker.take(file);
    }
    return checker.lines;
}

} // namespace ostrel::EngineLibraries
