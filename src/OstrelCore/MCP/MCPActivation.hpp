// What registers the companion tool with assistant applications: the command
// line to paste for Claude Code and the merged Claude Desktop configuration.
// Only builds texts and bytes; ClaudeDesktopRegistration does the file work.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::MCPActivation {

// The name under which both assistants list the tool.
inline constexpr std::string_view serverKey = "ostrel";

class MergeError : public std::runtime_error {
public:
    enum class Case { unreadableConfig };
    explicit MergeError(Case kind);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

// "claude mcp add ostrel -- "<path>" mcp". A path that a shell would read
// specially inside double quotes is single-quoted instead (control characters
// as $'\ooo'), so the pasted line never runs anything else.
std::string claudeCodeCommand(std::string_view cliPath);

// A path as one shell word: as it is when it holds only letters, digits and
// "/._+-" (and is not empty), else quoted as claudeCodeCommand quotes it.
std::string shellWord(std::string_view path);

// {"mcpServers": {"ostrel": {"args": ["mcp"], "command": path}}}, pretty-printed
// with sorted keys; empty when the path cannot be serialised.
std::string serverEntryJSON(std::string_view cliPath);

// The configuration with the "ostrel" server set and everything else kept,
// pretty-printed with sorted keys. Absent or empty input starts from {}.
// Throws MergeError for input that is not a JSON object (or nests absurdly
// deep), and the serialiser's error when the result cannot be written.
std::string mergedClaudeDesktopConfig(const std::optional<std::string>& existing, std::string_view cliPath);

} // namespace ostrel::MCPActivation
