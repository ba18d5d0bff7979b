// One tool that an MCPServer offers to an assistant: its name, description,
// argument schema and the handler that runs a call. Supplied by the program
// that creates the server; the server itself knows nothing of transcripts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

struct MCPToolDefinition {
    // Receives the call's arguments as one compact UTF-8 JSON object and returns
    // the result text. May be called from any thread; a thrown exception becomes
    // a tool result flagged as an error, its what() as the text.
    using Handler = std::function<std::string(std::string_view argumentsJSON)>;

    std::string name;
    std::string description;
    // The JSON Schema of the arguments, normally a JSON object.
    std::string inputSchemaJSON;
    Handler handler;
};

} // namespace ostrel
