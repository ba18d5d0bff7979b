/*
 * Drives ExternalMicActivityDetector with timed lists of microphone holders and records the
 * acquired and released events it returns. run feeds each step to ingest and formats any event as
 * time:name, while span and operator+ build scripts of one sample per second. The cases pin down
 * the timing: the first sample sets the starting state without an event, and holders present then
 * (seeds) and known call apps count immediately. Other late holders count only after holding for a
 * while, and a reset starts seeding again.
 */
#include "OstrelCore/Capture/ExternalMicActivityDetector.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace ostrel;
using Holder = ExternalMicActivityDetector::Holder;

namespace {

// The boolean marks a known call app; both non-app holders take the unknown path whatever their
// identifier looks like.
const Holder zoom{"us.zoom.xos", true};
const Holder unknown{"org.example.recorder", false};
const Holder pidOnly{"pid:77", false};

struct Step {
    double t;
    std::vector<Holder> holders;
};

std::vector<std::string> run(ExternalMicActivityDetector& d, const std::vector<Step>& steps)
{
    std::vector<std::string> events;
    for (const auto& s : steps)
        if (const auto e = d.ingest(s.t, s.holders)) {
            std::ostringstream line;
            // Default stream formatting prints whole seconds without a decimal point, which is
            // what the expected strings match.
            line << s.t << ":" << name(*e);
            events.push_back(line.str());
        }
    return events;
}

// Samples at 1 Hz from t0 to t1 inclusive with the same holders.
std::vector<Step> span(int t0, int t1, std::vector<Holder> holders)
{
    std::vector<Step> steps;
    for (int t = t0; t <= t1; ++t)
        steps.push_back({double(t), holders});
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// With these values the traces below show three waits: release comes 5 s after the first sample
// without a counted holder, acquire comes 2 s after a holder starts counting, and a late unknown
// holder counts only after 60 s of continuous holding.
ExternalMicActivityDetector defaults() { return ExternalMicActivityDetector(5, 2, 60); }

using Events = std::vector<std::string>;

// Worked late-holder numbers: a holder appearing at 1 counts from 61 and is acquired at 63.
// Dropping out at 51 restarts the hold from 52, giving 52 + 60 + 2 = 114.
TEST(ExternalMicActivityDetector, ScriptsAtTheDefaults)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
        Events expected;
    } cases[] = {
        {"seed holders count at once, but the first sample only initialises",
         span(0, 10, {unknown}), {}},
        {"release comes at the sixth sample without a counted holder",
         span(0, 3, {unknown}) + span(4, 12, {}), {"9:released"}},
        {"one active sample in between restarts the release wait",
         span(0, 2, {zoom}) + span(3, 6, {}) + span(7, 7, {zoom}) + span(8, 20, {}), {"13:released"}},
        {"a known call app acquires at the third sample",
         span(0, 1, {}) + span(2, 10, {zoom}), {"4:acquired"}},
        {"a late unknown holder counts only after minHoldSeconds",
         span(0, 0, {}) + span(1, 80, {unknown}), {"63:acquired"}},
        {"a late unknown holder that drops out for one sample starts its hold again",
         span(0, 0, {}) + span(1, 50, {unknown}) + span(51, 51, {}) + span(52, 120, {unknown}),
         {"114:acquired"}},
        {"a process without identifier is a holder like any unknown one",
         span(0, 0, {pidOnly}) + span(1, 6, {}) + span(7, 8, {pidOnly}), {"6:released"}},
        {"release then re-acquire by the call app",
         span(0, 1, {zoom}) + span(2, 7, {}) + span(8, 12, {zoom}), {"7:released", "10:acquired"}},
        {"seed holder returning after a release counts again at once",
         span(0, 1, {unknown}) + span(2, 7, {}) + span(8, 10, {unknown}), {"7:released", "10:acquired"}},
    };
    // A fresh detector for every case.
    for (const auto& c : cases) {
        auto d = defaults();
        EXPECT_EQ(run(d, c.steps), c.expected) << c.name;
    }
}

TEST(ExternalMicActivityDetector, EmptyFirstSampleSeedsNothing)
{
    auto d = defaults();
    run(d, span(0, 0, {}));
    // An empty first sample confirms nothing, so the unknown holder that follows is late, and 30 s
    // is too short for it to count.
    EXPECT_EQ(d.confirmed(), false);
    EXPECT_EQ(run(d, span(1, 30, {unknown})), Events{});
}

TEST(ExternalMicActivityDetector, ResetTakesANewSeed)
{
    auto d = defaults();
    run(d, span(0, 3, {zoom}));
    // reset clears confirmation and the seeds, so the next ingested sample initialises again.
    d.reset();
    EXPECT_FALSE(d.confirmed());
    // After reset the unknown holder present at the first sample is a seed.
    EXPECT_EQ(run(d, span(10, 12, {unknown}) + span(13, 20, {})), Events{"18:released"});
}

TEST(ExternalMicActivityDetector, ReadyMadeFlag)
{
    // The bool overload takes an already-decided active flag instead of holders. The fractional
    // times show that the waits are measured in seconds, not samples: released at 1.5, one second
    // after the first false at 0.5, and acquired at 4.0, one second after the true at 3.0.
    ExternalMicActivityDetector d(1, 1, 60);
    EXPECT_FALSE(d.ingest(0.0, true));
    EXPECT_FALSE(d.ingest(0.5, false));
    EXPECT_EQ(d.ingest(1.5, false), ExternalMicActivityDetector::Event::released);
    EXPECT_FALSE(d.ingest(2.0, true));
    EXPECT_FALSE(d.ingest(2.5, false)); // the pending acquire is dropped
    EXPECT_FALSE(d.ingest(3.0, true));
    EXPECT_EQ(d.ingest(4.0, true), ExternalMicActivityDetector::Event::acquired);
}

} // namespace
