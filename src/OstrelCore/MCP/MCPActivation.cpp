/*
 * Builds the texts that register the tool with assistants: a shell command line for Claude Code
 * and a merged JSON configuration for Claude Desktop. Paths are scanned as UTF-8. A path with no
 * bytes outside UTF-8, no control characters and none of the characters a shell treats specially
 * inside double quotes goes between double quotes; any other path is single-quoted, with control
 * bytes written as octal escapes. Both JSON builders take the server object from serverEntry, so
 * the command and its arguments are the same in both. Both print through nlohmann::json's dump.
 */
#include "OstrelCore/MCP/MCPActivation.hpp"

#include "OstrelCore/Text/JSONLimits.hpp"
#include "OstrelCore/Text/UTF8.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace ostrel::MCPActivation {
namespace {

using json = nlohmann::json;

json serverEntry(std::string_view cliPath)
{
    // The args array holds the single word "mcp", so the assistant starts the tool as `<path>
    // mcp`.
    return json{{"command", std::string(cliPath)}, {"args", json::array({"mcp"})}};
}

// Length of the UTF-8 sequence at i, or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& scalar)
{
    // The scalar is written only for a valid sequence, which is why callers set it to 0
    // beforehand.
    const std::size_t n = UTF8::sequenceLength(s, i);
    if (n != 0)
        scalar = UTF8::next(s, i);
    return n;
}

// Covers C0 controls, DEL and the C1 range U+0080 to U+009F. U+0085 arrives as two UTF-8 bytes,
// and singleQuoted escapes both of them.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool needsSingleQuotes(std::string_view path)
{
    for (std::size_t i = 0; i < path.size();) {
        char32_t c = 0;
        const std::size_t n = utf8Length(path, i, c);
        // The scan stops at the first offending character. A path with no such character, for
        // example "/opt/My Tools/ostrelctl", stays in double quotes.
        if (n == 0 || isControl(c))
            return true;
        if (c == '"' || c == '$' || c == '`' || c == '\\' || c == '!')
            return true;
        i += n;
    }
    return false;
}

// Single quotes keep every byte literal; a quote itself becomes '\'' and a
// control character (or stray byte) $'\ooo', so the text stays printable when
// pasted into a terminal.
std::string singleQuoted(std::string_view path)
{
    std::string out = "'";
    for (std::size_t i = 0; i < path.size();) {
        char32_t c = 0;
        std::size_t n = utf8Length(path, i, c);
        if (n == 0 || isControl(c)) {
            // A stray byte counts as a one-byte run, so exactly that byte is escaped and the scan
            // moves on by one.
            n = n == 0 ? 1 : n;
            // The single-quoted run is closed and ANSI-C $'…' quoting is opened, then closed again
            // at the end. For example, "a\nb" becomes 'a'$'\012''b'.
            out += "'$'";
            for (std::size_t k = 0; k < n; ++k) {
                const auto b = static_cast<unsigned char>(path[i + k]);
                out += '\\';
                // The byte is written as three octal digits, high bits first. 0x0A gives \012 and
                // 0xFF gives 3, 7, 7, that is \377.
                out += static_cast<char>('0' + (b >> 6));
                out += static_cast<char>('0' + ((b >> 3) & 7));
                out += static_cast<char>('0' + (b & 7));
            }
            out += "''";
        } else if (c == '\'') {
            // Closes the quote, adds an escaped quote and reopens, so "it's" becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out.append(path.substr(i, n));
        }
        i += n;
    }
    out += "'";
    return out;
}

} // namespace

MergeError::MergeError(Case kind)
    : std::runtime_error("The Claude Desktop configuration file is not a JSON object.")
    , kind_(kind)
{
}

std::string claudeCodeCommand(std::string_view cliPath)
{
    const std::string prefix = "claude mcp add ostrel -- ";
    if (needsSingleQuotes(cliPath))
        return prefix + singleQuoted(cliPath) + " mcp";
    return prefix + "\"" + std::string(cliPath) + "\" mcp";
}

std::string shellWord(std::string_view path)
{
    // An empty path is not plain and, holding no special character, comes out as "" rather than as
    // nothing.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.'
            || c == '_' || c == '+' || c == '-';
    });
    if (plain)
        return std::string(path);
    return needsSingleQuotes(path) ? singleQuoted(path) : "\"" + std::string(path) + "\"";
}

std::string serverEntryJSON(std::string_view cliPath)
{
    try {
        // dump throws for a path that is not valid UTF-8 under the library's strict default, and
        // that case yields an empty string.
        return json{{"mcpServers", {{std::string(serverKey), serverEntry(cliPath)}}}}.dump(2);
    } catch (const json::exception&) {
        return {};
    }
}

std::string mergedClaudeDesktopConfig(const std::optional<std::string>& existing, std::string_view cliPath)
{
    json config = json::object();
    // An empty string is treated like an absent file, so the result starts from {}.
    if (existing && !existing->empty()) {
        // Depth is checked before parsing. A non-throwing parse turns a syntax error into a
        // discarded value, which fails is_object and so becomes a MergeError too.
        if (!JSONLimits::nestingWithin(*existing))
            throw MergeError(MergeError::Case::unreadableConfig);
        config = json::parse(*existing, nullptr, false);
        if (!config.is_object())
            throw MergeError(MergeError::Case::unreadableConfig);
    }
    json servers = json::object();
    // Other servers under mcpServers are kept. A non-object value is replaced: "mcpServers": []
    // becomes {"ostrel": …}.
    if (const auto it = config.find("mcpServers"); it != config.end() && it->is_object())
        servers = *it;
    servers[std::string(serverKey)] = serverEntry(cliPath);
    config["mcpServers"] = std::move(servers);
    return config.dump(2);
}

} // namespace ostrel::MCPActivation
