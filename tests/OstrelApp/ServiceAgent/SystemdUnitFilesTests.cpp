/*
 * Tests that SystemdUnitFiles renders the socket and service units from the templates kept in the
 * source tree, filling in only the ExecStart line, quoted so that systemd's parsing yields exactly
 * the given path, and that it refuses paths it cannot write that way. A local reader parses the
 * ExecStart line the way the test models systemd, so each golden path is checked both against its
 * expected line and by reading it back. Further cases compare the whole units with the templates,
 * keep thread-wait settings out of the service unit, and check the reason given for each refused
 * path.
 */
#include "OstrelApp/ServiceAgent/SystemdUnitFiles.hpp"
#include "OstrelPlatform/System/ThreadWaits.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

// ExecStart's first word read back the way systemd does: "%" specifiers
// expanded (only "%%" may appear), the word unquoted with C escapes, then
// "$" variables substituted (only "$$" may appear). Nothing on anything else.
std::optional<std::string> systemdReadsBack(const std::string& line)
{
    const std::string prefix = "ExecStart=";
    // The line must begin with "ExecStart="; anything else is not read.
    if (line.rfind(prefix, 0) != 0)
        return std::nullopt;
    std::string value = line.substr(prefix.size());
    std::string expanded;
    // First pass: "%%" becomes "%" and any other "%", including a trailing one, rejects the line;
    // "100%%" reads as "100%".
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            expanded += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == '%') {
            expanded += '%';
            ++i;
        } else {
            return std::nullopt; // a specifier would be expanded
        }
    }
    // The word must open with a double quote and have room for a closing one.
    if (expanded.size() < 2 || expanded.front() != '"')
        return std::nullopt;
    std::string word;
    std::size_t i = 1;
    // Inside the quotes only five escapes are known; any other escape, or a backslash as the last
    // character, rejects the line.
    for (; i < expanded.size() && expanded[i] != '"'; ++i) {
        if (expanded[i] != '\\') {
            word += expanded[i];
            continue;
        }
        if (++i == expanded.size())
            return std::nullopt;
        switch (expanded[i]) {
        case '\\': word += '\\'; break;
        case '"': word += '"'; break;
        case '\'': word += '\''; break;
        case 'n': word += '\n'; break;
        case 't': word += '\t'; break;
        default: return std::nullopt;
        }
    }
    // The loop stops at the closing quote, which must be the last character: `"a" b` is refused.
    if (i + 1 != expanded.size())
        return std::nullopt; // more than one word, or no closing quote
    std::string path;
    // The dollar pass runs on the unquoted word: "$$HOME" reads as "$HOME".
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (word[k] != '$') {
            path += word[k];
        } else if (k + 1 < word.size() && word[k + 1] == '$') {
            path += '$';
            ++k;
        } else {
            return std::nullopt; // a variable would be substituted
        }
    }
    return path;
}

// Only a match at the start of a line counts, and the line is returned without its newline, or up
// to the end of the unit if the last line has none; with no match the result is empty.
std::string execStartOf(const std::string& unit)
{
    std::size_t at = 0;
    while ((at = unit.find("ExecStart=", at)) != std::string::npos) {
        if (at == 0 || unit[at - 1] == '\n')
            return unit.substr(at, unit.find('\n', at) - at);
        ++at;
    }
    return {};
}

struct Golden {
    const char* name;
    std::string path;
    std::string execStart;
};

// Each case pairs a path with the exact line expected: "%" and "$" are doubled, quotes and
// backslashes get a backslash, while spaces, apostrophes, semicolons and non-ASCII text stay as
// they are inside the quotes.
const std::vector<Golden> goldens = {
    {"plain", "/opt/ostrel/bin/OstrelService", R"(ExecStart="/opt/ostrel/bin/OstrelService")"},
    {"spaces", "/home/a b/My Apps/OstrelService", R"(ExecStart="/home/a b/My Apps/OstrelService")"},
    {"percent", "/home/u/100%/%h%t/OstrelService", R"(ExecStart="/home/u/100%%/%%h%%t/OstrelService")"},
    {"dollar", "/home/u/$HOME/${X}/OstrelService", R"(ExecStart="/home/u/$$HOME/$${X}/OstrelService")"},
    {"quote", "/home/u/say \"hi\"/it's/OstrelService", R"(ExecStart="/home/u/say \"hi\"/it's/OstrelService")"},
    {"backslash", "/home/u/a\\b\\/OstrelService", R"(ExecStart="/home/u/a\\b\\/OstrelService")"},
    {"semicolon", "/home/u/a ; b/OstrelService", R"(ExecStart="/home/u/a ; b/OstrelService")"},
    {"cyrillic", "/home/пользователь/Программы/OstrelService",
     "ExecStart=\"/home/пользователь/Программы/OstrelService\""},
};

class UnitGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(UnitGolden, QuotedOnceAndReadBackToTheSamePath)
{
    const Golden& golden = GetParam();
    // Three checks: the rendered service's line matches the golden, matches execStartLine on its
    // own, and reads back to the same path.
    const SystemdUnitFiles::Units units = SystemdUnitFiles::render(golden.path);
    const std::string line = execStartOf(units.service);
    EXPECT_EQ(line, golden.execStart);
    EXPECT_EQ(line, SystemdUnitFiles::execStartLine(golden.path));
    EXPECT_EQ(systemdReadsBack(line), golden.path);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnitGolden, ::testing::ValuesIn(goldens),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Units, AreTheRepositoryFilesWithOnlyExecStartFilledIn)
{
    const std::filesystem::path dir = std::filesystem::path(OSTREL_SOURCE_DIR) / "data" / "systemd";
    const std::string socket = test::readFile(dir / "com.vendrix.OstrelService.socket");
    std::string service = test::readFile(dir / "com.vendrix.OstrelService.service");
    // A path with a space shows that the socket unit is copied as is and the service differs from
    // its template only in the filled-in placeholder.
    const SystemdUnitFiles::Units units = SystemdUnitFiles::render("/opt/a b/OstrelService");
    EXPECT_EQ(units.socket, socket);
    const std::string directive = "ExecStart=@OSTREL_SERVICE_EXEC@";
    const auto at = service.find(directive);
    ASSERT_NE(at, std::string::npos);
    service.replace(at, directive.size(), "ExecStart=\"/opt/a b/OstrelService\"");
    EXPECT_EQ(units.service, service); // the comment naming the placeholder stays as it is
}

// How OpenMP waits is the service's to set, which yields to the user's own
// choice: a setting in the unit would stand over a user's OMP_WAIT_POLICY
// (libgomp takes GOMP_SPINCOUNT over the policy).
TEST(Units, LeaveTheThreadWaitsToTheService)
{
    const std::string service = SystemdUnitFiles::render("/opt/ostrel/bin/OstrelService").service;
    // The names to keep out are the two OpenMP variables plus every name ThreadWaits sets; lines
    // starting with "#" are skipped so that comments may mention them.
    std::vector<std::string> names = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};
    for (const auto& setting : ThreadWaits::settings())
        names.push_back(setting.first);
    std::istringstream lines(service);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('#'))
            continue;
        for (const std::string& name : names)
            EXPECT_EQ(line.find(name), std::string::npos) << line;
    }
}

TEST(Units, RefusedPathsSayWhy)
{
    // A newline would begin another directive in the unit, as the first case shows; the rest cover
    // other control characters, invalid UTF-8, relative and empty paths.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/opt/a\nExecStartPre=/bin/rm/OstrelService", "the service path holds a control character"},
        {"/opt/a\tb/OstrelService", "the service path holds a control character"},
        {"/opt/a\rb/OstrelService", "the service path holds a control character"},
        {"/opt/a\x7f/OstrelService", "the service path holds a control character"},
        {"/opt/\xc2\x85/OstrelService", "the service path holds a control character"},
        {"/opt/\xff/OstrelService", "the service path is not valid UTF-8"},
        {"/opt/\xc0\xaf/OstrelService", "the service path is not valid UTF-8"},
        {"/opt/\xed\xa0\x80/OstrelService", "the service path is not valid UTF-8"},
        {"/opt/\xd0/OstrelService", "the service path is not valid UTF-8"},
        {"/opt/\xe2\x82", "the service path is not valid UTF-8"},
        {"OstrelService", "the service path is not absolute"},
        {"", "the service path is not absolute"},
    };
    // For each path, refusal() gives the reason and render() throws UnitPathError with the same
    // text; a render that returns fails the case.
    for (const auto& [path, reason] : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SystemdUnitFiles::refusal(path), reason);
        try {
            SystemdUnitFiles::render(path);
            ADD_FAILURE() << "rendered";
        } catch (const UnitPathError& e) {
            EXPECT_EQ(std::string(e.what()), reason);
        }
    }
    // refusal() returns nullopt for a path it accepts.
    EXPECT_EQ(SystemdUnitFiles::refusal("/opt/\xf0\x9f\x8e\x99/OstrelService"), std::nullopt); // 4-byte UTF-8
}

} // namespace
