// Test helpers: a private HOME and XDG tree per test, a temporary folder, and
// a capture of log messages. Tests never touch the real home.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

// A fresh folder removed (recursively) on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points HOME and every XDG variable at folders inside a TempDir for the
// lifetime of the object and restores the previous values afterwards. When the
// test has failed by then, the last lines of the logs in that tree go to stderr.
class TempEnvironment {
public:
    TempEnvironment();
    ~TempEnvironment();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_.path() / "home"; }

    // Sets (or with nullopt unsets) another variable, restored at the end.
    void set(const std::string& name, const std::optional<std::string>& value);
    // The locale that decides messages: LANG alone (LANGUAGE, LC_ALL and
    // LC_MESSAGES unset), restored at the end.
    void setMessagesLocale(const std::string& lang);

private:
    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Collects every message passed to ostrelLog while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& needle) const;

private:
    int token_;
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Writes bytes to a file (creating parent folders).
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);
// The permission bits of a file (0 when it cannot be read).
unsigned fileMode(const std::filesystem::path& path);

// The built ostrelctl binary, for process-level tests.
std::filesystem::path ostrelctlPath();

} // namespace ostrel::test
