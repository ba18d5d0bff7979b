/*
 * Drives CallDetector through text scripts of timed samples and compares the events it emits with
 * expected "time:event" strings. The run helper parses each "t input output" triple and feeds it
 * to ingest, and keeps a line only when ingest returns an event. The steady helper builds runs of
 * identical one-second samples. The cases pin down several rules: the start debounce is measured
 * in time rather than sample count, output has to overlap the start window, quiet gaps are
 * tolerated within a limit, only input ends a call, and reset clears all state.
 */
#include "OstrelCapture/CallDetector.hpp"
#include "OstrelCapture/DetectionTuning.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace ostrel;

namespace {

// Runs lines "t input output" (0/1) through a detector; returns "t:event" per event.
std::vector<std::string> run(CallDetector& detector, const std::string& script)
{
    std::vector<std::string> events;
    std::istringstream in(script);
    double t;
    int input, output;
    // Extraction stops at the first field that is missing or unparsable, so a trailing newline
    // ends the script cleanly.
    while (in >> t >> input >> output) {
        // Input and output are flags, so any non-zero value counts as active.
        if (const auto e = detector.ingest(t, input != 0, output != 0)) {
            std::ostringstream line;
            // The sample time is printed with the stream's default format, so 5.0 prints as "5".
            // This lets the irregular-interval case expect "5:callStarted".
            line << t << ":" << name(*e);
            events.push_back(line.str());
        }
    }
    return events;
}

// n samples at 1 Hz from t0 with the given flags.
std::string steady(int t0, int n, int input, int output)
{
    // For example, steady(10, 2, 0, 0) yields "10 0 0\n11 0 0\n".
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::to_string(t0 + i) + " " + std::to_string(input) + " " + std::to_string(output) + "\n";
    return s;
}

CallDetector defaults()
{
    const DetectionTuning t;
    // The constructor takes the end debounce before the gap tolerance, which differs from the
    // field order in DetectionTuning. The defaults give CallDetector(5, 1, 5, 2).
    return CallDetector(t.startDebounce, t.outputOverlap, t.endDebounce, t.startGapTolerance);
}

using Events = std::vector<std::string>;

TEST(CallDetector, ScriptsAtTheDefaults)
{
    // Worked first case: input and output are active from 0, so 5 s have passed at t=5 and the
    // call starts. Quiet begins at 10, and 5 s later at 15 the call ends.
    const struct {
        const char* name;
        std::string script;
        Events expected;
    } cases[] = {
        {"call starts at the sixth sample and ends at the sixth quiet one",
         steady(0, 10, 1, 1) + steady(10, 6, 0, 0), {"5:callStarted", "15:callEnded"}},
        {"input without output never starts", steady(0, 600, 1, 0), {}},
        {"output at t=4 is credited for 4..5, just enough at 5",
         "0 1 0\n1 1 0\n2 1 0\n3 1 0\n4 1 1\n5 1 0\n6 1 0\n", {"5:callStarted"}},
        {"output seen only at the last sample before the debounce counts too late",
         "0 1 0\n1 1 0\n2 1 0\n3 1 0\n4 1 0\n5 1 1\n6 1 0\n", {"6:callStarted"}},
        {"a gap of two quiet samples keeps the window",
         "0 1 1\n1 0 1\n2 0 1\n3 1 1\n4 1 1\n5 1 1\n", {"5:callStarted"}},
        {"a gap of three quiet samples drops the window; a new one opens at 4",
         "0 1 1\n1 0 1\n2 0 1\n3 0 1\n4 1 1\n5 1 1\n6 1 1\n7 1 1\n8 1 1\n9 1 1\n", {"9:callStarted"}},
        {"an interval ending at a quiet sample adds no output time",
         "0 1 1\n1 0 0\n2 1 0\n3 1 0\n4 1 0\n5 1 0\n6 1 0\n", {}},
        {"the interval from a quiet sample that saw output to the next active one counts",
         "0 1 1\n1 0 1\n2 1 0\n3 1 0\n4 1 0\n5 1 0\n", {"5:callStarted"}},
        {"output plays no part in ending; input returning cancels the quiet stretch",
         steady(0, 6, 1, 1) + steady(6, 4, 0, 1) + steady(10, 1, 1, 0) + steady(11, 5, 0, 0) + steady(16, 1, 0, 0),
         {"5:callStarted", "16:callEnded"}},
        {"after an end the detector starts again without reset",
         steady(0, 6, 1, 1) + steady(6, 6, 0, 0) + steady(12, 6, 1, 1),
         {"5:callStarted", "11:callEnded", "17:callStarted"}},
        {"irregular intervals: time, not sample count, decides",
         "0 1 1\n0.3 1 1\n2.5 1 1\n4.9 1 1\n5.0 1 1\n20 0 0\n24.9 0 0\n25 0 0\n",
         {"5:callStarted", "25:callEnded"}},
        {"a listener sample at the same time as a poll adds nothing",
         "0 1 1\n0 1 0\n1 1 0\n5 1 0\n", {}},
    };
    // Each script gets a new detector so that no window or call state carries over between cases.
    for (const auto& c : cases) {
        auto detector = defaults();
        EXPECT_EQ(run(detector, c.script), c.expected) << c.name;
    }
}

TEST(CallDetector, AfterAStartTheNextNeedsAFreshWindow)
{
    // Shortened end so a second call can follow quickly.
    CallDetector detector(2, 1, 1, 2);
    // With start 2 and end 1, the samples at 0..2 start a call at 2. Quiet at 3 ends it one second
    // later at 4. Activity resuming at 5 needs its own 2 s, giving a start at 7.
    EXPECT_EQ(run(detector, steady(0, 3, 1, 1) + steady(3, 2, 0, 0) + steady(5, 3, 1, 1)),
              (Events{"2:callStarted", "4:callEnded", "7:callStarted"}));
}

TEST(CallDetector, ZeroTuningStartsAtTheFirstSampleWithInput)
{
    // Zero tuning needs no output overlap and no duration, so input alone starts a call at 1 and
    // the first quiet sample ends it at 2.
    CallDetector detector(0, 0, 0, 0);
    EXPECT_EQ(run(detector, "0 0 0\n1 1 0\n2 0 0\n"), (Events{"1:callStarted", "2:callEnded"}));
}

TEST(CallDetector, ResetForgetsWindowAndCall)
{
    auto detector = defaults();
    // Samples 0..5 are enough for the start at 5, which leaves the detector in a call.
    run(detector, steady(0, 6, 1, 1));
    ASSERT_TRUE(detector.inCall());
    // After reset, samples 6..11 have to build up a new 5 s window, so the start lands at 11
    // rather than at once.
    detector.reset();
    EXPECT_FALSE(detector.inCall());
    // No lingering window or output credit: a full debounce is needed again.
    EXPECT_EQ(run(detector, steady(6, 6, 1, 1)), (Events{"11:callStarted"}));
}

} // namespace
