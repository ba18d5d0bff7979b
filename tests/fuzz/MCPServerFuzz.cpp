// One request line to the companion tool's MCP server: answered or ignored,
// never a throw.
#include "OstrelCore/MCP/MCPServer.hpp"
#include "fuzz/FuzzInput.hpp"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ostrel::MCPServer server(
        "ostrel", "1.0", std::string("fuzz"),
        {{"echo", "echoes", R"({"type":"object","properties":{"text":{"type":"string"}}})",
          [](std::string_view arguments) { return std::string(arguments); }},
         {"fail", "throws", R"({"type":"object"})",
          [](std::string_view) -> std::string { throw std::runtime_error("tool failed"); }}});
    (void)server.handle(ostrel::fuzz::text(data, size));
    return 0;
}
