/*
 * Drives MCPServer::handle one JSON-RPC line at a time and compares each reply, parsed, with the
 * expected response, or expects no reply at all. makeServer registers a fixed tool list: one tool
 * echoes its arguments, one throws, one returns invalid UTF-8, one has an array schema, and a
 * second tool is also named echo. The cases cover parse failures, the nesting and length limits,
 * notifications, ping, the choice of protocol version in initialize, tools/list and the errors of
 * tools/call. A last test runs the built test tool over standard input and output.
 */
#include "OstrelCore/MCP/MCPServer.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

using namespace ostrel;
using json = nlohmann::json;

namespace {

// List order matters: tools/list reports all five tools in this order, duplicates included, and
// tools/call uses the first echo. Schemas that are not a JSON object are listed as a bare object
// type.
MCPServer makeServer(std::optional<std::string> instructions = std::nullopt)
{
    const std::string object = R"({"type":"object","properties":{"q":{"type":"string"}}})";
    return MCPServer("ostrel", "0.1.0", std::move(instructions),
                     {
                         {"echo", "Echoes.", object, [](std::string_view a) { return "args=" + std::string(a); }},
                         {"fail", "Fails.", object,
                          [](std::string_view) -> std::string { throw std::runtime_error("disk on fire"); }},
                         {"latin1", "Bad bytes.", "{not json",
                          [](std::string_view) { return std::string("caf\xe9 ok"); }},
                         {"list", "Array schema.", "[1,2]", [](std::string_view) { return std::string(); }},
                         {"echo", "Shadowed.", object, [](std::string_view) { return std::string("second"); }},
                     });
}

// Builds a ping whose params hold depth nested arrays; 120 is accepted, while 100000 is answered
// as a parse error.
std::string nested(std::size_t depth)
{
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" + std::string(depth, '[')
        + std::string(depth, ']') + "}}";
}

struct Case {
    const char* what;
    std::string line;
    std::optional<std::string> expected; // the whole response as JSON, or no answer
};

TEST(MCPServer, AnswersEveryScriptedLine)
{
    // Anything that is not one JSON object, including arrays, bare numbers and invalid UTF-8, gets
    // a parse error with a null id. No reply is sent when method is missing or not a string, for
    // notifications even when they carry an id, or for a ping whose id is missing or null. The
    // jsonrpc field is not required.
    const Case cases[] = {
        {"not JSON", "{oops", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"array", R"([{"id":1,"method":"ping"}])",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"bare number", "42", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"bad UTF-8 in the request", "{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"deep nesting", nested(100000),
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"nesting at the limit is fine", nested(120), R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"brackets inside strings do not nest", R"({"id":1,"method":"ping","s":")" + std::string(500, '[') + "\"}",
         R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"no method", R"({"jsonrpc":"2.0","id":1})", std::nullopt},
        {"method not a string", R"({"jsonrpc":"2.0","id":1,"method":7})", std::nullopt},
        {"notification with id", R"({"jsonrpc":"2.0","id":1,"method":"notifications/initialized"})", std::nullopt},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})", std::nullopt},
        {"ping without id", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {"ping with null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt},
        {"ping numeric id", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
        {"ping string id", R"({"jsonrpc":"2.0","id":"a-1","method":"ping","params":[1]})",
         R"({"jsonrpc":"2.0","id":"a-1","result":{}})"},
        {"unknown method", R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
        {"method is case-sensitive", R"({"id":2,"method":"Ping"})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: Ping"}})"},
        {"initialize 2024", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"ostrel","version":"0.1.0"}}})"},
        {"initialize 2025", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"ostrel","version":"0.1.0"}}})"},
        {"initialize unsupported", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"ostrel","version":"0.1.0"}}})"},
        {"initialize version not a string", R"({"id":1,"method":"initialize","params":{"protocolVersion":2024}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"ostrel","version":"0.1.0"}}})"},
        {"initialize without params", R"({"id":1,"method":"initialize"})",
         R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"ostrel","version":"0.1.0"}}})"},
        {"tools/list", R"({"id":3,"method":"tools/list"})",
         R"({"jsonrpc":"2.0","id":3,"result":{"tools":[
            {"name":"echo","description":"Echoes.","inputSchema":{"type":"object","properties":{"q":{"type":"string"}}}},
            {"name":"fail","description":"Fails.","inputSchema":{"type":"object","properties":{"q":{"type":"string"}}}},
            {"name":"latin1","description":"Bad bytes.","inputSchema":{"type":"object"}},
            {"name":"list","description":"Array schema.","inputSchema":{"type":"object"}},
            {"name":"echo","description":"Shadowed.","inputSchema":{"type":"object","properties":{"q":{"type":"string"}}}}]}})"},
        {"call: first tool of that name, compact arguments",
         R"({"id":4,"method":"tools/call","params":{"name":"echo","arguments":{ "q" : "при\nвет" }}})",
         R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"args={\"q\":\"при\\nвет\"}"}],"isError":false}})"},
        {"call: arguments not an object", R"({"id":4,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
         R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"args={}"}],"isError":false}})"},
        {"call: handler throws", R"({"id":5,"method":"tools/call","params":{"name":"fail"}})",
         R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"disk on fire"}],"isError":true}})"},
        {"call: handler returns bad UTF-8", R"({"id":6,"method":"tools/call","params":{"name":"latin1"}})",
         R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"caf\ufffd ok"}],"isError":false}})"},
        {"call: unknown tool", R"({"id":7,"method":"tools/call","params":{"name":"nope"}})",
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Unknown tool: nope"}})"},
        {"call: no name", R"({"id":8,"method":"tools/call","params":{}})",
         R"J({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Unknown tool: (none)"}})J"},
        {"call: name not a string", R"({"id":9,"method":"tools/call","params":{"name":3}})",
         R"J({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Unknown tool: (none)"}})J"},
        {"call: params not an object", R"({"id":10,"method":"tools/call","params":"echo"})",
         R"J({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"Unknown tool: (none)"}})J"},
    };
    // handle is called on a const server, so every case runs against the same tool list, and
    // tools/call works without a prior initialize.
    const MCPServer server = makeServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every reply must fit on one line, since replies are read back line by line; comparing
        // parsed JSON makes key order and spacing irrelevant.
        const auto reply = server.handle(c.line);
        ASSERT_EQ(reply.has_value(), c.expected.has_value());
        if (!reply)
            continue;
        EXPECT_EQ(reply->find('\n'), std::string::npos);
        EXPECT_EQ(json::parse(*reply), json::parse(*c.expected)) << *reply;
    }
}

TEST(MCPServer, InitializeReportsInstructionsOnlyWhenPresent)
{
    // Given instructions appear in the initialize result; without them the key is absent rather
    // than null or empty.
    const auto with = json::parse(*makeServer("Read transcripts.").handle(R"({"id":1,"method":"initialize"})"));
    EXPECT_EQ(with["result"]["instructions"], "Read transcripts.");
    const auto without = json::parse(*makeServer().handle(R"({"id":1,"method":"initialize"})"));
    EXPECT_FALSE(without["result"].contains("instructions"));
}

TEST(MCPServer, RefusesOverlongLinesBeforeParsing)
{
    std::string line = R"({"id":1,"method":"ping","pad":")";
    // The padding alone reaches maxLineBytes, so the line is over the limit; although it is valid
    // JSON with an id, the reply is a parse error with a null id, which shows the length check
    // comes first.
    line += std::string(MCPServer::maxLineBytes, 'x') + "\"}";
    const auto reply = json::parse(*makeServer().handle(line));
    EXPECT_EQ(reply["error"]["code"], -32700);
    EXPECT_TRUE(reply["id"].is_null());
}

TEST(MCPServer, TestToolAnswersLinesOverStandardStreams)
{
    test::TempDir dir;
    // Five lines (initialize, a notification, garbage and two tool calls) should give four replies
    // in input order, because the notification gets none.
    test::writeFile(dir / "in.txt",
                    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
                    "\n"
                    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                    "\n"
                    "garbage\n"
                    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"latin1"}})"
                    "\n"
                    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"fail"}})"
                    "\n");
    // Runs the separately built tool with stdin and stdout redirected to files; it has its own
    // instructions flag and its own tools, so the failing tool's message differs from
    // makeServer's.
    const std::string command = std::string(OSTREL_MCP_TEST_TOOL) + " --instructions 'Use me.' < "
        + (dir / "in.txt").string() + " > " + (dir / "out.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::istringstream out(test::readFile(dir / "out.txt"));
    std::vector<json> replies;
    for (std::string line; std::getline(out, line);)
        replies.push_back(json::parse(line));
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(replies[0]["result"]["instructions"], "Use me.");
    EXPECT_EQ(replies[1]["error"]["code"], -32700);
    // The invalid byte comes back as the replacement character U+FFFD, whose UTF-8 encoding is EF
    // BF BD.
    EXPECT_EQ(replies[2]["result"]["content"][0]["text"], "caf\xef\xbf\xbd");
    EXPECT_EQ(replies[3]["result"]["isError"], true);
    EXPECT_EQ(replies[3]["result"]["content"][0]["text"], "the tool failed on purpose");
}

} // namespace
