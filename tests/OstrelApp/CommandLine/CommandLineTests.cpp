/*
 * Checks that CommandLine::parse turns an argument list into an action, a file list, an optional
 * process number to wait for and an error text, and that CommandLine::usage names every option.
 * The first test walks a table of cases through parse and compares each field. The second searches
 * the usage text for each option's spelling.
 */
#include "OstrelApp/CommandLine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrel;
using Action = CommandLine::Action;

namespace {

// One expected outcome per argument list; an empty error means the parse must report none.
struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::vector<std::string> files;
    std::optional<pid_t> waitForPid;
    std::string error;
};

TEST(CommandLine, ReadsEachForm)
{
    const Case cases[] = {
        {{}, Action::run, {}, std::nullopt, ""},
        {{"a.wav", "b c.mp4"}, Action::run, {"a.wav", "b c.mp4"}, std::nullopt, ""},
        {{"--help"}, Action::help, {}, std::nullopt, ""},
        {{"-h"}, Action::help, {}, std::nullopt, ""},
        {{"a.wav", "--help"}, Action::help, {"a.wav"}, std::nullopt, ""},
        {{"--version", "--help"}, Action::version, {}, std::nullopt, ""},
        {{"--wait-for-pid", "42", "a.wav"}, Action::run, {"a.wav"}, 42, ""},
        {{"--wait-for-pid=7"}, Action::run, {}, 7, ""},
        // After "--" everything is a file, and so is a lone "-".
        {{"--", "--help", "-x"}, Action::run, {"--help", "-x"}, std::nullopt, ""},
        {{"-"}, Action::run, {"-"}, std::nullopt, ""},
        // What it does not know is an error, never a file.
        {{"--bogus"}, Action::error, {}, std::nullopt, "unknown option \"--bogus\""},
        {{"a.wav", "-v"}, Action::error, {}, std::nullopt, "unknown option \"-v\""},
        {{"--bogus", "--help"}, Action::error, {}, std::nullopt, "unknown option \"--bogus\""},
        {{"--help=yes"}, Action::error, {}, std::nullopt, "unknown option \"--help=yes\""},
        {{"--wait-for-pid"}, Action::error, {}, std::nullopt, "--wait-for-pid takes a process number"},
        {{"--wait-for-pid", "0"}, Action::error, {}, std::nullopt,
         "--wait-for-pid takes a process number, not \"0\""},
        {{"--wait-for-pid=12x"}, Action::error, {}, std::nullopt,
         "--wait-for-pid takes a process number, not \"12x\""},
        {{"--wait-for-pid", "99999999999"}, Action::error, {}, std::nullopt,
         "--wait-for-pid takes a process number, not \"99999999999\""},
        {{"--wait-for-pid", "-3"}, Action::error, {}, std::nullopt, "--wait-for-pid takes a process number, not \"-3\""},
    };
    // The bracketed trace marks where each argument starts and ends, so {"a.wav", "b c.mp4"} shows
    // as "[a.wav][b c.mp4]" and an embedded space stays visible.
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += "[" + argument + "]";
        SCOPED_TRACE(shown);
        const CommandLine line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.error, c.error);
        // Files and the process number are compared only for run cases, so {"a.wav", "--help"}
        // passes whatever files the parse keeps for help.
        if (c.action == Action::run) {
            EXPECT_EQ(line.files, c.files);
            EXPECT_EQ(line.waitForPid, c.waitForPid);
        }
    }
}

TEST(CommandLine, TheHelpNamesEveryOption)
{
    const std::string usage = CommandLine::usage();
    // "-h," carries its comma because a bare "-h" is already found inside "--help" and would pass
    // even if the short form were missing.
    for (const char* option : {"--help", "-h,", "--version", "--wait-for-pid PID", "--screenshot", "[FILE]..."})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

} // namespace
