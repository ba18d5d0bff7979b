/*
 * Checks that assess turns a list of per-process audio samples, plus the caller's own pid, into an
 * Assessment. The Assessment says which process families hold input, which of them are known call
 * apps, which are unknown holders, and whether input and output count as active. A table of cases
 * compares every Assessment field one at a time, so a failure names both the case and the field. A
 * second test reverses the samples to show that family order depends on the set of samples, not on
 * their sequence.
 */
#include "OstrelCore/Audio/CallSignalAggregator.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::CallSignalAggregator;

namespace {

// The pid passed as the caller's own process; samples carrying it are dropped, as the second case
// shows.
constexpr int32_t self = 500;

// Builders for samples: the two flags after the identifier mark holding input and producing
// output, so in, out and both set one, the other or both.
ProcessAudioSample in(int32_t pid, std::string id) { return {pid, std::move(id), true, false}; }
ProcessAudioSample out(int32_t pid, std::string id) { return {pid, std::move(id), false, true}; }
ProcessAudioSample both(int32_t pid, std::string id) { return {pid, std::move(id), true, true}; }

// One table row: the name is streamed with each failed expectation, and expected lists the
// Assessment fields in the order the loop checks them.
struct Case {
    const char* name;
    std::vector<ProcessAudioSample> samples;
    Assessment expected;
};

using L = std::vector<std::string>;

TEST(CallSignalAggregator, Assessments)
{
    // Read the ordering case this way: families of known call apps come first, and the rest follow
    // by key ascending. A process without identifier becomes key pid:N, which is a family but not
    // an unknown holder. knownCallApps keeps one name per family even when two families share it.
    // Output counts toward outputActive only when its family also holds input.
    const Case cases[] = {
        {"empty input", {}, {}},
        {"excluded, zero and negative pids count for nothing",
         {both(self, "us.zoom.xos"), both(0, "us.zoom.xos"), in(-3, "")},
         {}},
        {"a process doing nothing is skipped", {{7, "us.zoom.xos", false, false}}, {}},
        {"an ignored holder only sets anyProcessHoldsInput",
         {both(10, "com.superduper.superwhisper")},
         {false, true, false, {}, {}, {}}},
        {"WebKit GPU process forms the Safari family",
         {both(11, "com.apple.WebKit.GPU")},
         {true, true, true, {"com.apple.Safari"}, {"Safari"}, {}}},
        {"Chrome main holds input, its helper plays: one family with output",
         {in(20, "com.google.Chrome"), out(21, "com.google.Chrome.helper")},
         {true, true, true, {"com.google.Chrome"}, {"Chrome"}, {}}},
        {"process without identifier is a pid family with no unknown holder entry",
         {in(42, "")},
         {true, true, false, {"pid:42"}, {}, {}}},
        {"unknown app and its helper are two families (only table keys are prefixes)",
         {in(30, "org.example.app"), in(31, "org.example.app.helper")},
         {true, true, false, {"org.example.app", "org.example.app.helper"}, {}, {"org.example.app", "org.example.app.helper"}}},
        {"output of a family without input does not count",
         {in(40, "us.zoom.xos"), out(41, "com.spotify.client")},
         {true, true, false, {"us.zoom.xos"}, {"Zoom"}, {}}},
        {"named first, then keys ascending; repeated names kept",
         {in(50, "org.zeta"), in(51, "com.microsoft.teams2"), in(52, "com.microsoft.teams"), in(53, "pid-less"),
          in(54, ""), out(55, "com.microsoft.teams2")},
         {true, true, true,
          {"com.microsoft.teams", "com.microsoft.teams2", "org.zeta", "pid-less", "pid:54"},
          {"Microsoft Teams", "Microsoft Teams"},
          {"org.zeta", "pid-less"}}},
        {"an unknown family lists its member identifiers sorted",
         {in(60, "org.example.b"), in(61, "org.example.b"), {62, "org.example.b", false, true}},
         {true, true, true, {"org.example.b"}, {}, {"org.example.b"}}},
        {"ignored input plus a playing call app: input inactive",
         {in(70, "com.loom.desktop"), out(71, "us.zoom.xos")},
         {false, true, false, {}, {}, {}}},
    };
    // Each case runs assess on its own samples; nothing carries from one case to the next.
    for (const auto& c : cases) {
        const auto got = assess(c.samples, self);
        EXPECT_EQ(got.inputActive, c.expected.inputActive) << c.name;
        EXPECT_EQ(got.anyProcessHoldsInput, c.expected.anyProcessHoldsInput) << c.name;
        EXPECT_EQ(got.outputActive, c.expected.outputActive) << c.name;
        EXPECT_EQ(got.inputFamilies, c.expected.inputFamilies) << c.name;
        EXPECT_EQ(got.knownCallApps, c.expected.knownCallApps) << c.name;
        EXPECT_EQ(got.unknownInputHolders, c.expected.unknownInputHolders) << c.name;
    }
}

TEST(CallSignalAggregator, FamilyOrderDoesNotDependOnSampleOrder)
{
    // Known and unknown families are interleaved in the input, so sorting, not arrival, must
    // decide the order.
    std::vector<ProcessAudioSample> samples = {in(1, "org.b"), in(2, "us.zoom.xos"), in(3, "org.a"),
                                               both(4, "com.hnc.Discord")};
    const auto forward = assess(samples, self);
    std::reverse(samples.begin(), samples.end());
    // The reversed samples must yield an Assessment equal in every field, which relies on
    // Assessment comparing with ==.
    EXPECT_EQ(assess(samples, self), forward);
    // The two known-app keys come first in ascending order, then the unknown keys in ascending
    // order.
    EXPECT_EQ(forward.inputFamilies, (L{"com.hnc.Discord", "us.zoom.xos", "org.a", "org.b"}));
}

} // namespace
