/*
 * Checks that SystemLog passes lines through verbatim, both to a sink installed in place of the
 * default and to stderr when no journal socket exists. Percent signs must survive both paths, so a
 * line is never treated as a format string.
 */
#include "OstrelApp/SystemLog.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ostrel;

namespace {

TEST(SystemLog, LinesReachTheSinkUnchanged)
{
    std::vector<std::string> lines;
    // setSink returns the sink it replaced; restoring it puts later tests back on the default
    // output.
    auto previous = SystemLog::setSink([&](std::string_view line) { lines.emplace_back(line); });
    SystemLog::write("Ostrel: recording failed: %s %n 100%");
    SystemLog::setSink(std::move(previous));
    EXPECT_EQ(lines, std::vector<std::string>{"Ostrel: recording failed: %s %n 100%"});
}

// Without a journal socket the line goes to stderr, format characters intact.
TEST(SystemLog, WithoutAJournalWritesToStderr)
{
    if (access("/run/systemd/journal/socket", F_OK) == 0)
        GTEST_SKIP() << "a journal runs here";
    testing::internal::CaptureStderr();
    SystemLog::write("Ostrel: test line %d");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ostrel: test line %d\n");
}

} // namespace
