/*
 * Tests MCPActivation's text builders: the one-line shell command that registers ostrel with the
 * claude command-line tool, the shell quoting behind it, the JSON server entry, and the merge of
 * that entry into an existing desktop config. Quoting is checked by running the generated line in
 * bash with a stub claude function and comparing the arguments it receives. Merges are compared as
 * parsed JSON, so key order is checked separately.
 */
#include "OstrelCore/MCP/MCPActivation.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace ostrel;
using json = nlohmann::json;

namespace {

// Runs the command line in bash with "claude" replaced by a function that
// prints its arguments NUL-separated, and returns them.
std::vector<std::string> argumentsSeenByShell(const std::string& commandLine, const test::TempDir& dir)
{
    // The stub prints each argument followed by a NUL, so arguments that contain newlines or
    // quotes still split unambiguously.
    test::writeFile(dir / "script.sh", "claude() { printf '%s\\0' \"$@\"; }\n" + commandLine + "\n");
    const std::string run = "cd " + dir.path().string() + " && /bin/bash script.sh > args.bin";
    // A failing script gives an empty list, which never matches an expected list, so the test
    // fails instead of reading a missing file.
    if (std::system(run.c_str()) != 0)
        return {};
    std::vector<std::string> args;
    const std::string bytes = test::readFile(dir / "args.bin");
    // Walks NUL-terminated arguments: for bytes "a\0b\0" it pushes a (start 0, end 1), then b
    // (start 2, end 3), and stops at start 4, the size.
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\0', start);
        args.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

TEST(MCPActivation, CommandLineKeepsOrdinaryPathsInDoubleQuotes)
{
    // Spaces, non-ASCII letters and a single quote get double quotes around the whole path, with
    // the path itself left as written.
    EXPECT_EQ(MCPActivation::claudeCodeCommand("/opt/Ostrel Apps/libexec/ostrel/ostrel"),
              "claude mcp add ostrel -- \"/opt/Ostrel Apps/libexec/ostrel/ostrel\" mcp");
    EXPECT_EQ(MCPActivation::claudeCodeCommand("/home/аня/it's/ostrel"),
              "claude mcp add ostrel -- \"/home/аня/it's/ostrel\" mcp");
}

TEST(MCPActivation, CommandLinePassesEveryPathAsOneArgumentAndRunsNothingElse)
{
    // Each path carries shell syntax, control bytes or invalid UTF-8; bash must receive it as
    // exactly one argument, and the marker file must never be created.
    const std::string paths[] = {
        "/opt/My Apps/ostrel",
        "/tmp/$(touch pwned)/ostrel",
        "/tmp/`touch pwned`/ostrel",
        "/tmp/a\"; touch pwned; \"/ostrel",
        "/tmp/back\\slash/ostrel",
        "/tmp/bang!/ostrel",
        "/tmp/it's/$HOME/ostrel",
        "/tmp/line\nbreak; touch pwned/ostrel",
        std::string("/tmp/esc\x1b[31m/tab\t/del\x7f/c1\xc2\x9b/ostrel"),
        std::string("/tmp/raw\xff/ostrel"),
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        test::TempDir dir;
        const std::string line = MCPActivation::claudeCodeCommand(path);
        // The pasted line may hold no byte below 0x20 and no DEL, so the newline, tab and other
        // control bytes in a path must come out encoded; bytes 0x80 and above pass.
        for (const unsigned char c : line)
            EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "control byte in the pasted text";
        const std::vector<std::string> expected{"mcp", "add", "ostrel", "--", path, "mcp"};
        EXPECT_EQ(argumentsSeenByShell(line, dir), expected);
        EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    }
}

TEST(MCPActivation, ShellWordQuotesOnlyWhatNeedsIt)
{
    // Plain characters stay bare and a space forces quoting; the empty string becomes a quoted
    // empty word so that it still counts as one argument.
    EXPECT_EQ(MCPActivation::shellWord("/usr/libexec/ostrel/ostrel"), "/usr/libexec/ostrel/ostrel");
    EXPECT_EQ(MCPActivation::shellWord("/opt/My Apps/ostrel"), "\"/opt/My Apps/ostrel\"");
    EXPECT_EQ(MCPActivation::shellWord(""), "\"\"");
    for (const std::string path : {"/tmp/$(touch pwned)/ostrel", "/tmp/it's/$HOME/ostrel", "/tmp/a b*/~x;y/ostrel"}) {
        SCOPED_TRACE(path);
        test::TempDir dir;
        const auto seen = argumentsSeenByShell("claude " + MCPActivation::shellWord(path), dir);
        EXPECT_EQ(seen, std::vector<std::string>{path});
        EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    }
}

TEST(MCPActivation, ServerEntryIsPrettySorted)
{
    // Equal to the expected object as JSON, with keys sorted (args before command) and spread over
    // several lines; a command that is not valid UTF-8 yields an empty string.
    const std::string text = MCPActivation::serverEntryJSON("/usr/libexec/ostrel/ostrel");
    EXPECT_EQ(json::parse(text), json::parse(R"({"mcpServers":{"ostrel":{"args":["mcp"],"command":"/usr/libexec/ostrel/ostrel"}}})"));
    EXPECT_LT(text.find("\"args\""), text.find("\"command\""));
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_EQ(MCPActivation::serverEntryJSON("/bad\xff"), "");
}

TEST(MCPActivation, MergeKeepsEverythingElse)
{
    struct Case {
        const char* what;
        std::optional<std::string> existing;
        const char* expected;
    };
    // Missing and empty files both start from an empty object; an older ostrel entry is replaced
    // whole, dropping its env, and an mcpServers of another type becomes an object, while sibling
    // keys such as z stay.
    const Case cases[] = {
        {"no file", std::nullopt, R"({"mcpServers":{"ostrel":{"args":["mcp"],"command":"/p/ostrel"}}})"},
        {"empty file", std::string(), R"({"mcpServers":{"ostrel":{"args":["mcp"],"command":"/p/ostrel"}}})"},
        {"other settings and servers",
         R"({"theme":"dark","mcpServers":{"files":{"command":"/bin/files","env":{"A":"1"}}}})",
         R"({"theme":"dark","mcpServers":{"files":{"command":"/bin/files","env":{"A":"1"}},"ostrel":{"args":["mcp"],"command":"/p/ostrel"}}})"},
        {"older ostrel entry", R"({"mcpServers":{"ostrel":{"command":"/old","args":["x"],"env":{}}}})",
         R"({"mcpServers":{"ostrel":{"args":["mcp"],"command":"/p/ostrel"}}})"},
        {"mcpServers of another type", R"({"mcpServers":[1],"z":null})",
         R"({"mcpServers":{"ostrel":{"args":["mcp"],"command":"/p/ostrel"}},"z":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string merged = MCPActivation::mergedClaudeDesktopConfig(c.existing, "/p/ostrel");
        EXPECT_EQ(json::parse(merged), json::parse(c.expected));
    }
    // Keys are sorted at every level: a before b at the top, and x before y inside b.
    const std::string merged = MCPActivation::mergedClaudeDesktopConfig(R"({"b":{"y":1,"x":2},"a":0})", "/p");
    EXPECT_LT(merged.find("\"a\""), merged.find("\"b\""));
    EXPECT_LT(merged.find("\"x\""), merged.find("\"y\""));
}

TEST(MCPActivation, MergeRefusesWhatIsNotAnObject)
{
    // A non-object top level, unparsable text, invalid UTF-8 inside a string and nesting 10000
    // deep all raise MergeError of kind unreadableConfig.
    for (const std::string& existing : std::vector<std::string>{"[1,2]", "not json", "\"text\"", "{\"a\":\"\xff\"}",
                                       "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}"}) {
        SCOPED_TRACE(existing.substr(0, 20));
        try {
            MCPActivation::mergedClaudeDesktopConfig(existing, "/p");
            ADD_FAILURE() << "no error";
        } catch (const MCPActivation::MergeError& e) {
            EXPECT_EQ(e.kind(), MCPActivation::MergeError::Case::unreadableConfig);
        }
    }
}

} // namespace
