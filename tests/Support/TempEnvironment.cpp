/*
 * Gives each test its own folder and environment. TempDir makes a private folder and later wipes
 * it. TempEnvironment lays out HOME and the XDG folders inside one and remembers each variable's
 * first value, so its destructor can put it back. LogCapture records messages under a lock as an
 * observer of the shared log, and the file helpers throw on failure, except fileMode.
 */
#include "Support/TempEnvironment.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel::test {

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "ostrel-test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions are added when the iterator reaches a folder's entry, before increment()
        // descends into it, so even an unreadable folder is entered. Symlinks are skipped, so
        // nothing outside the tree changes.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // Errors land in ec instead of being thrown, because a throw from this noexcept destructor
    // would end the program.
    fs::remove_all(path_, ec);
}

TempEnvironment::TempEnvironment()
{
    const std::pair<const char*, const char*> layout[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    for (const auto& [name, sub] : layout) {
        fs::create_directories(dir_.path() / sub);
        set(name, (dir_.path() / sub).string());
    }
    // XDG_RUNTIME_DIR must be the user's own with mode 0700; replacing the permissions sets
    // exactly that.
    fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    set("OSTREL_SERVICE_SOCKET", std::nullopt);
}

namespace {

// The last lines of each log the programs of a failed test wrote in its home:
// the reason a child program gave (a display it could not open, a bus it lost)
// would otherwise go with the folder.
void printLogTails(const fs::path& root)
{
    constexpr size_t kLines = 40;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".log")
            continue;
        std::ifstream in(it->path());
        std::deque<std::string> tail;
        for (std::string line; std::getline(in, line);) {
            tail.push_back(std::move(line));
            if (tail.size() > kLines)
                tail.pop_front();
        }
        std::fprintf(stderr, "--- last lines of %s ---\n", fs::relative(it->path(), root, ec).c_str());
        for (const auto& line : tail)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
}

} // namespace

TempEnvironment::~TempEnvironment()
{
    // dir_ is destroyed only after this body, so the logs still exist here.
    if (::testing::Test::HasFailure())
        printLogTails(dir_.path());
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

void TempEnvironment::setMessagesLocale(const std::string& lang)
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        set(name, std::nullopt);
    set("LANG", lang);
}

void TempEnvironment::set(const std::string& name, const std::optional<std::string>& value)
{
    // Only the first set() of a name saves its value: setting LANG to a and then b restores the
    // value LANG had before a.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

LogCapture::LogCapture()
{
    // The observer can run on any thread that logs, hence the lock. It captures this, so the
    // destructor has to remove it before the members go.
    token_ = OstrelLog::shared().addObserver([this](std::string_view message) {
        std::lock_guard guard(lock_);
        lines_.emplace_back(message);
    });
}

LogCapture::~LogCapture() { OstrelLog::shared().removeObserver(token_); }

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard guard(lock_);
    return lines_;
}

bool LogCapture::contains(const std::string& needle) const
{
    std::lock_guard guard(lock_);
    for (const auto& line : lines_)
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned fileMode(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // This keeps the permission bits plus setuid, setgid and sticky, and drops the file type: a
    // regular file with mode 0100644 gives 0644.
    return st.st_mode & 07777;
}

fs::path ostrelctlPath() { return fs::path(OSTREL_BUILD_DIR) / "tools" / "ostrelctl" / "ostrelctl"; }

} // namespace ostrel::test
