// ostrel-mcp-test-tool [--instructions TEXT]: answers JSON-RPC lines from stdin
// on stdout, one line each. Tools: "echo" returns its arguments, "fail" throws,
// "latin1" returns bytes that are not UTF-8.
#include "OstrelCore/MCP/MCPServer.hpp"

#include <iostream>
#include <stdexcept>
#include <string>

int main(int argc, char** argv)
{
    std::optional<std::string> instructions;
    if (argc == 3 && std::string(argv[1]) == "--instructions")
        instructions = argv[2];

    const std::string object = R"({"type":"object"})";
    ostrel::MCPServer server("ostrel-test", "1.0", instructions,
                             {
                                 {"echo", "Returns its arguments.", object,
                                  [](std::string_view arguments) { return std::string(arguments); }},
                                 {"fail", "Always fails.", object,
                                  [](std::string_view) -> std::string {
                                      throw std::runtime_error("the tool failed on purpose");
                                  }},
                                 {"latin1", "Returns text that is not UTF-8.", "not json",
                                  [](std::string_view) { return std::string("caf\xe9"); }},
                             });
    std::string line;
    while (std::getline(std::cin, line)) {
        if (auto reply = server.handle(line))
            std::cout << *reply << '\n' << std::flush;
    }
    return 0;
}
