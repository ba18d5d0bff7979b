// The Model Context Protocol core that the companion command-line tool runs:
// JSON-RPC 2.0, one request line in, one response line (or nothing) out. The
// tool moves lines between its standard input/output and handle().
#pragma once

#include "OstrelCore/MCP/MCPToolDefinition.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class MCPServer {
public:
    static constexpr std::array<std::string_view, 2> supportedProtocolVersions{"2024-11-05", "2025-06-18"};
    static constexpr std::string_view defaultProtocolVersion = "2025-06-18";
    // Longer request lines are refused as a parse error before parsing.
    static constexpr std::size_t maxLineBytes = 8 * 1024 * 1024;

    MCPServer(std::string serverName, std::string serverVersion, std::optional<std::string> instructions,
              std::vector<MCPToolDefinition> tools);

    // One request line in; the compact response line (without its line break)
    // or nothing for notifications and requests without a usable id or method.
    // Never throws. The configuration is immutable, so concurrent calls are safe.
    std::optional<std::string> handle(std::string_view line) const;

    const std::string& serverName() const { return serverName_; }
    const std::string& serverVersion() const { return serverVersion_; }
    const std::optional<std::string>& instructions() const { return instructions_; }
    const std::vector<MCPToolDefinition>& tools() const { return tools_; }

private:
    std::string serverName_;
    std::string serverVersion_;
    std::optional<std::string> instructions_;
    std::vector<MCPToolDefinition> tools_;
};

} // namespace ostrel
