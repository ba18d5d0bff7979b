// Adds the companion tool to Claude Desktop's configuration file: reads it,
// merges the "ostrel" server in, keeps a one-time backup of the file as it was
// first found and replaces the file atomically. Used by the settings window
// and by ostrelctl.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::ClaudeDesktopRegistration {

enum class Outcome {
    registered,
    // The folder that should hold the file does not exist: the assistant is not installed.
    assistantNotInstalled,
};

struct Result {
    Outcome outcome = Outcome::registered;
    // The bytes written to the file (empty when nothing was written).
    std::string contents;
    // Set when this call created the backup.
    std::optional<std::filesystem::path> backup;
};

// The backup sits next to the file: the file name plus ".ostrel-backup".
std::filesystem::path backupPath(const std::filesystem::path& configFile);

// Only a missing file counts as no configuration; any other read failure throws
// std::system_error and writes nothing. A configuration that is not a JSON
// object throws MCPActivation::MergeError and writes nothing. A symlinked file
// is replaced at its target. The new file and the backup keep the original
// file's permission bits (0600 when there was no file).
Result add(const std::filesystem::path& configFile, const std::string& cliPath);

} // namespace ostrel::ClaudeDesktopRegistration
