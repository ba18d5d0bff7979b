/*
 * Answers one JSON-RPC 2.0 line per call to handle. It bounds and parses the line and returns
 * nothing for notifications and for requests without an id. It dispatches initialize, ping,
 * tools/list and tools/call, and turns every reply into one compact line through serialise. A tool
 * call passes the arguments to the tool's handler as a re-dumped compact object. A handler
 * exception becomes a result flagged isError, not a protocol error. The only state is the
 * configuration fixed in the constructor, which handle reads but never changes.
 */
#include "OstrelCore/MCP/MCPServer.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Text/JSONLimits.hpp"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

namespace ostrel {
namespace {

using json = nlohmann::json;

// These are the error codes defined by JSON-RPC 2.0.
constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

json errorResponse(const json& id, int code, std::string message)
{
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

json resultResponse(const json& id, json result)
{
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Tool texts may hold bytes that are not UTF-8; they are replaced rather than
// leaving the client without an answer. Should even that fail, the client gets
// an internal error for its id.
std::optional<std::string> serialise(const json& response)
{
    try {
        // An indent of -1 gives a single line with no line break. The replace handler substitutes
        // U+FFFD for invalid UTF-8 instead of throwing.
        return response.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception&) {
    }
    try {
        // The fallback keeps the id of the response that could not be written, so the client can
        // still match it to its request.
        return errorResponse(response.value("id", json()), kInternalError, "Internal error")
            .dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Here the client gets no line at all.
        return std::nullopt;
    }
}

json toolDescriptor(const MCPToolDefinition& tool)
{
    // A schema that does not parse, is not an object or nests too deep becomes {"type":"object"},
    // so tools/list still offers the tool.
    json schema = json::parse(tool.inputSchemaJSON, nullptr, false);
    if (!schema.is_object() || !JSONLimits::nestingWithin(tool.inputSchemaJSON))
        schema = json{{"type", "object"}};
    return json{{"name", tool.name}, {"description", tool.description}, {"inputSchema", std::move(schema)}};
}

} // namespace

MCPServer::MCPServer(std::string serverName, std::string serverVersion, std::optional<std::string> instructions,
                     std::vector<MCPToolDefinition> tools)
    : serverName_(std::move(serverName))
    , serverVersion_(std::move(serverVersion))
    , instructions_(std::move(instructions))
    , tools_(std::move(tools))
{
}

std::optional<std::string> MCPServer::handle(std::string_view line) const
{
    json id;
    try {
        // The size is checked first, so an oversized line is never scanned. The reply carries a
        // null id because no id has been read yet.
        if (line.size() > maxLineBytes || !JSONLimits::nestingWithin(line))
            return serialise(errorResponse(nullptr, kParseError, "Parse error"));
        // A syntax error yields a discarded value, which fails the is_object test below.
        const json request = json::parse(line, nullptr, false);
        if (!request.is_object())
            return serialise(errorResponse(nullptr, kParseError, "Parse error"));

        const auto method = request.find("method");
        // An object without a string method gets no reply, for example a response sent by the
        // client.
        if (method == request.end() || !method->is_string())
            return std::nullopt;
        const std::string& name = method->get_ref<const std::string&>();
        const auto paramsIt = request.find("params");
        // A missing or non-object params is treated as empty, so the lookups below simply find
        // nothing.
        const json params = (paramsIt != request.end() && paramsIt->is_object()) ? *paramsIt : json::object();
        // Notifications get no reply even when they carry an id.
        if (name.starts_with("notifications/"))
            return std::nullopt;
        const auto idIt = request.find("id");
        // A null id is treated like a missing one.
        if (idIt == request.end() || idIt->is_null())
            return std::nullopt;
        // Kept outside the try body so the catch block can still answer this request.
        id = *idIt;

        if (name == "initialize") {
            std::string version(defaultProtocolVersion);
            if (const auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) {
                const auto& asked = v->get_ref<const std::string&>();
                // A supported version is echoed back, and anything else gets the default. A client
                // asking for "2024-11-05" receives it; one asking for "2025-03-26" receives
                // "2025-06-18".
                if (std::find(supportedProtocolVersions.begin(), supportedProtocolVersions.end(), asked)
                    != supportedProtocolVersions.end())
                    version = asked;
            }
            json result{{"protocolVersion", version},
                        {"capabilities", {{"tools", json::object()}}},
                        {"serverInfo", {{"name", serverName_}, {"version", serverVersion_}}}};
            // The instructions key is present only when the server was built with instructions.
            if (instructions_)
                result["instructions"] = *instructions_;
            return serialise(resultResponse(id, std::move(result)));
        }
        if (name == "ping")
            return serialise(resultResponse(id, json::object()));
        if (name == "tools/list") {
            json list = json::array();
            // Tools are listed in construction order.
            for (const auto& tool : tools_)
                list.push_back(toolDescriptor(tool));
            return serialise(resultResponse(id, json{{"tools", std::move(list)}}));
        }
        if (name == "tools/call") {
            const auto toolName = params.find("name");
            const bool named = toolName != params.end() && toolName->is_string();
            // The first tool with a matching name wins. When name is missing or not a string, the
            // search is skipped.
            const auto tool = named ? std::find_if(tools_.begin(), tools_.end(),
                                                   [&](const MCPToolDefinition& t) { return t.name == *toolName; })
                                    : tools_.end();
            // Both an unknown name and a missing name give invalid params, the latter reported as
            // "(none)".
            if (tool == tools_.end())
                return serialise(errorResponse(
                    id, kInvalidParams,
                    "Unknown tool: " + (named ? toolName->get<std::string>() : std::string("(none)"))));

            const auto argsIt = params.find("arguments");
            std::string arguments = "{}";
            // Arguments that are absent, are not an object or fail to dump reach the handler as
            // "{}".
            if (argsIt != params.end() && argsIt->is_object()) {
                try {
                    arguments = argsIt->dump();
                } catch (const std::exception&) {
                    arguments = "{}";
                }
            }
            std::string text;
            bool failed = false;
            try {
                // A tool without a handler returns empty text that is not flagged as an error.
                text = tool->handler ? tool->handler(arguments) : std::string();
            } catch (...) {
                // The exception's description becomes the text, and the call is still answered as
                // a result.
                text = describeException(std::current_exception());
                failed = true;
            }
            // isError is true only when the handler threw.
            return serialise(resultResponse(
                id, json{{"content", json::array({json{{"type", "text"}, {"text", std::move(text)}}})},
                         {"isError", failed}}));
        }
        // Any other method is answered with method-not-found, naming the method.
        return serialise(errorResponse(id, kMethodNotFound, "Method not found: " + name));
    } catch (const std::exception&) {
        // Only allocation failures get here; a request with an id still gets an answer.
        if (id.is_null())
            return std::nullopt;
        return serialise(errorResponse(id, kInternalError, "Internal error"));
    }
}

} // namespace ostrel
