/*
 * Tests DetectionStats, which counts divergences between process-based and device-based detection
 * by direction and explanation. It also keeps a bounded list of recent divergences, renders a
 * summary and a multi-line report, and persists itself as JSON data in a user-defaults store.
 * record feeds both the counters and the recent list. save and load round-trip through the store
 * under defaultsKey, and load falls back to empty stats when stored data is missing or any part of
 * it fails to read. A save that cannot be encoded leaves the stored value unchanged.
 */
#include "OstrelCore/Capture/DetectionStats.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// 2026-12-12T14:00:00Z
const std::chrono::system_clock::time_point noon = std::chrono::system_clock::time_point(1797084000s);

// Builds a Divergence stamped offset seconds after noon, with fields in the order direction,
// explained, families, time.
DetectionStats::Divergence divergence(std::string direction, bool explained, std::vector<std::string> families,
                                      std::chrono::seconds offset = 0s)
{
    return {std::move(direction), explained, std::move(families), noon + offset};
}

TEST(DetectionStats, EmptyStatistics)
{
    const DetectionStats stats;
    // summary and report share the three counters; report adds a title in front and one line per
    // recent entry after them.
    EXPECT_EQ(stats.summary(), "process-only: 0, device-only explained: 0, unexplained (backstop): 0");
    EXPECT_EQ(stats.report(),
              "Ostrel detection divergences - process-only: 0, device-only explained: 0, unexplained (backstop): 0");
}

TEST(DetectionStats, TwentyFiveRecordsKeepTheLastTwentyAndCountAll)
{
    DetectionStats stats;
    for (int i = 0; i < 25; ++i) {
        // A direction other than process-only or device-only is kept in recent but increments no
        // counter, so only 9 + 4 + 4 = 17 of the 25 records are counted. Explained alternates with
        // the parity of i.
        const char* direction = i % 3 == 0 ? "process-only" : i % 3 == 1 ? "device-only" : "sideways";
        stats.record(divergence(direction, i % 2 == 0, {"f" + std::to_string(i)}, std::chrono::seconds(i)));
    }
    EXPECT_EQ(stats.processOnlyStarts, 9);            // i = 0, 3, ..., 24
    EXPECT_EQ(stats.deviceOnlyExplained, 4);          // i = 4, 10, 16, 22
    EXPECT_EQ(stats.deviceOnlyUnexplained, 4);        // i = 1, 7, 13, 19
    // recent keeps the last 20 records in arrival order, so f0 to f4 are dropped.
    ASSERT_EQ(stats.recent.size(), 20u);
    EXPECT_EQ(stats.recent.front().families, std::vector<std::string>{"f5"});
    EXPECT_EQ(stats.recent.back().families, std::vector<std::string>{"f24"});
}

TEST(DetectionStats, ReportLines)
{
    DetectionStats stats;
    stats.record(divergence("process-only", true, {"us.zoom.xos", "pid:12"}));
    stats.record(divergence("device-only", false, {}, 61s));
    stats.record(divergence("device-only", true, {"com.obsproject.obs-studio"}, 3600s));
    // Each line holds the UTC time to the second, the direction, an (explained) or (UNEXPLAINED)
    // tag only for device-only entries, and the families joined by commas without spaces. An empty
    // family list leaves families= bare.
    EXPECT_EQ(stats.report(),
              "Ostrel detection divergences - process-only: 1, device-only explained: 1, unexplained (backstop): 1\n"
              "2026-12-12T14:00:00Z process-only families=us.zoom.xos,pid:12\n"
              "2026-12-12T14:01:01Z device-only (UNEXPLAINED) families=\n"
              "2026-12-12T15:00:00Z device-only (explained) families=com.obsproject.obs-studio");
}

TEST(DetectionStats, ReportTimeDropsFractionsOfASecond)
{
    DetectionStats stats;
    // 999 ms past the second is truncated, not rounded up.
    stats.record({"process-only", true, {}, noon + 999ms});
    EXPECT_NE(stats.report().find("2026-12-12T14:00:00Z"), std::string::npos);
}

TEST(DetectionStats, SavesAndLoadsThroughTheStoreAsData)
{
    InMemoryUserDefaults store;
    DetectionStats stats;
    stats.record(divergence("device-only", false, {"pid:9"}, 1s));
    stats.save(store);

    // The key is read as data, not text; it must match the literal value of the defaults key.
    const auto bytes = store.data("com.vendrix.Ostrel.detectionStats");
    ASSERT_TRUE(bytes);
    // The saved JSON keeps each counter under its own name and each time as fractional seconds
    // from the reference epoch named below, so the 1 s offset appears in at.
    const auto json = nlohmann::json::parse(*bytes);
    EXPECT_EQ(json["deviceOnlyUnexplained"], 1);
    // Seconds since 2001-01-01T00:00:00Z.
    EXPECT_DOUBLE_EQ(json["recent"][0]["at"].get<double>(), 1797084001.0 - 978307200.0);
    // Loading what was saved gives stats equal to the original, times included.
    EXPECT_EQ(DetectionStats::load(store), stats);
}

TEST(DetectionStats, UnreadableStoredDataLoadsAsEmpty)
{
    // A complete, valid value used twice: stored as text it must be rejected, and stored as data
    // it must load.
    const std::string complete =
        R"({"processOnlyStarts":2,"deviceOnlyExplained":1,"deviceOnlyUnexplained":0,)"
        R"("recent":[{"direction":"process-only","explained":true,"families":["a"],"at":818000000.5}]})";
    const struct {
        const char* what;
        std::optional<std::string> data;
        bool asText = false;
    } cases[] = {
        {"nothing stored", std::nullopt},
        {"not JSON", std::string("{oops")},
        {"missing counter", std::string(R"({"processOnlyStarts":1,"deviceOnlyExplained":0,"recent":[]})")},
        {"entry missing at", std::string(R"({"processOnlyStarts":1,"deviceOnlyExplained":0,"deviceOnlyUnexplained":0,)"
                                         R"("recent":[{"direction":"x","explained":true,"families":[]}]})")},
        {"counter with a fraction", std::string(R"({"processOnlyStarts":1.5,"deviceOnlyExplained":0,)"
                                                R"("deviceOnlyUnexplained":0,"recent":[]})")},
        {"stored as text, not data", complete, true},
    };
    // Each case gets a fresh store, and a case with no data writes nothing. A missing counter, a
    // missing time, a fractional counter or data stored as text each rejects the whole value, so
    // every case loads as default-constructed stats.
    for (const auto& c : cases) {
        InMemoryUserDefaults store;
        if (c.data && c.asText)
            store.set(DetectionStats::defaultsKey, *c.data);
        else if (c.data)
            store.setData(DetectionStats::defaultsKey, *c.data);
        EXPECT_EQ(DetectionStats::load(store), DetectionStats()) << c.what;
    }
    InMemoryUserDefaults store;
    store.setData(DetectionStats::defaultsKey, complete);
    const auto loaded = DetectionStats::load(store);
    EXPECT_EQ(loaded.processOnlyStarts, 2);
    ASSERT_EQ(loaded.recent.size(), 1u);
    // The second report line shows the loaded fractional time truncated to whole seconds.
    EXPECT_EQ(loaded.report().substr(loaded.report().find('\n') + 1), "2026-12-03T14:13:20Z process-only families=a");
}

TEST(DetectionStats, AbsurdStoredTimeIsClampedNotUndefined)
{
    InMemoryUserDefaults store;
    store.setData(DetectionStats::defaultsKey,
                  R"({"processOnlyStarts":0,"deviceOnlyExplained":0,"deviceOnlyUnexplained":0,)"
                  R"("recent":[{"direction":"process-only","explained":true,"families":[],"at":1e300}]})");
    // A time far outside the representable range loads clamped rather than overflowing, and the
    // report must still print a year in the far future.
    const auto loaded = DetectionStats::load(store);
    ASSERT_EQ(loaded.recent.size(), 1u);
    EXPECT_EQ(loaded.report().find("2201-") != std::string::npos, true) << loaded.report();
}

TEST(DetectionStats, SaveThatCannotEncodeKeepsTheStoredValue)
{
    InMemoryUserDefaults store;
    DetectionStats good;
    good.record(divergence("process-only", true, {"ok"}));
    good.save(store);
    DetectionStats bad;
    // This family name cannot be encoded, so save writes nothing and the earlier good value is
    // what loads.
    bad.record(divergence("process-only", true, {std::string("\xff\xfe")}));
    bad.save(store);
    EXPECT_EQ(DetectionStats::load(store), good);
}

} // namespace
