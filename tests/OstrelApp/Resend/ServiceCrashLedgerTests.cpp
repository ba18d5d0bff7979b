/*
 * Tests the record of how often the transcription service died while running each session's job,
 * and how one job's end changes that record and the session's meta.json. The ledger's parse, add
 * and encode are checked as pure functions on a vector of entries. ServiceCrashPolicy is checked
 * by tables: ending maps a job's exception to an Ending, and verdict maps that ending, the prior
 * crash count and whether the session is pending to a Verdict. The ServiceCrashSettle fixture then
 * runs TranscriptionFlow::settleServiceCrash on real files under a temporary root and reads back
 * both files.
 */
#include "OstrelApp/Menu/MenuFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelApp/ServiceCrashPolicy.hpp"
#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <type_traits>

using namespace ostrel;
namespace fs = std::filesystem;
using Status = SessionMeta::Transcript::Status;
using Entry = ServiceCrashLedger::Entry;
using Entries = std::vector<Entry>;

namespace {

// A file that is not an object with a sessions array yields nothing. Entries without a non-empty
// string folder and a positive whole crash count are dropped. A repeated folder keeps its first
// entry, and a count past the int range is clamped to 2147483647.
TEST(ServiceCrashLedger, ReadsOnlyWellFormedEntriesOfItsFile)
{
    struct Case {
        const char* bytes;
        Entries entries;
    };
    // Each case pairs raw file bytes with the entries parse must return.
    const Case cases[] = {
        {R"({"version":1,"sessions":[{"folder":"/l/a","crashes":1},{"folder":"/l/b","crashes":2}]})",
            {{"/l/a", 1}, {"/l/b", 2}}},
        {"", {}},
        {"not json", {}},
        {"[]", {}},
        {R"({"sessions":{}})", {}},
        {R"({"sessions":[1,"x",null,{"folder":"/l/a"},{"crashes":1},{"folder":3,"crashes":1}]})", {}},
        {R"({"sessions":[{"folder":"/l/a","crashes":-1},{"folder":"/l/b","crashes":0},{"folder":"","crashes":1}]})", {}},
        {R"({"sessions":[{"folder":"/l/a","crashes":1.5},{"folder":"/l/b","crashes":"1"}]})", {}},
        {R"({"sessions":[{"folder":"/l/a","crashes":1},{"folder":"/l/a","crashes":5}]})", {{"/l/a", 1}}},
        {R"({"sessions":[{"folder":"/l/a","crashes":99999999999}]})", {{"/l/a", 2147483647}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceCrashLedger::parse(c.bytes), c.entries) << c.bytes;
}

// add returns the folder's count after the increment and, once the vector holds maxEntries, drops
// from the front, so the front is the oldest.
TEST(ServiceCrashLedger, StaysSmallDroppingTheOldestAndReadsBackWhatItWrites)
{
    Entries entries;
    // Every folder here is new, so each add returns 1.
    for (size_t i = 0; i < ServiceCrashLedger::maxEntries + 5; ++i)
        EXPECT_EQ(ServiceCrashLedger::add(entries, "/l/" + std::to_string(i)), 1);
    ASSERT_EQ(entries.size(), ServiceCrashLedger::maxEntries);
    // maxEntries + 5 distinct adds drop /l/0 through /l/4, leaving /l/5 in front.
    EXPECT_EQ(entries.front().folder, "/l/5");
    // /l/7 is still held, so its count goes from 1 to 2 instead of a new entry being added.
    EXPECT_EQ(ServiceCrashLedger::add(entries, "/l/7"), 2);
    EXPECT_EQ(ServiceCrashLedger::parse(ServiceCrashLedger::encode(entries)), entries);
    // A file past the bound (written by hand) is still read only to the bound.
    std::string many = R"({"sessions":[)";
    // Builds a 100-entry file by hand; parse still returns only maxEntries entries.
    for (int i = 0; i < 100; ++i)
        many += std::string(i ? "," : "") + R"({"folder":"/m/)" + std::to_string(i) + R"(","crashes":1})";
    EXPECT_EQ(ServiceCrashLedger::parse(many + "]}").size(), ServiceCrashLedger::maxEntries);
}

// The owner names the file: nothing falls back on the user's own.
static_assert(!std::is_default_constructible_v<ServiceCrashLedger>);

// Facts are the ending, the prior crash count and whether meta.json is pending. Any ended job
// clears the count. A loss without blame leaves it. A crash adds one for a pending session with no
// count yet, fails it from the second crash on, and is reported stopped at once when the session
// is not pending.
TEST(ServiceCrashPolicy, JudgesEachEndOfAJob)
{
    using Policy = ServiceCrashPolicy;
    using E = Policy::Ending;
    using V = Policy::Verdict;
    struct Case {
        Policy::Facts facts;
        V verdict;
    };
    const Case cases[] = {
        {{E::ended, 0, true}, V::clear},
        {{E::ended, 1, true}, V::clear}, // an answer after a crash: counting starts afresh
        {{E::ended, 5, false}, V::clear},
        {{E::lostWithoutBlame, 0, true}, V::leave},
        {{E::lostWithoutBlame, 1, true}, V::leave}, // a clean stop keeps an earlier crash counted
        {{E::crashedRunningIt, 0, true}, V::addOne}, // sent again at the next launch
        {{E::crashedRunningIt, 1, true}, V::markFailed},
        {{E::crashedRunningIt, 7, true}, V::markFailed},
        {{E::crashedRunningIt, 2147483647, true}, V::markFailed},
        {{E::crashedRunningIt, 0, false}, V::reportStopped}, // nothing sends it again
        {{E::crashedRunningIt, 1, false}, V::reportStopped},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Policy::verdict(c.facts), c.verdict)
            << int(c.facts.ending) << " " << c.facts.crashes << " " << c.facts.pending;
        // Only markFailed and reportStopped stop the service; clear, leave and addOne never do.
        EXPECT_EQ(Policy::stopsService(c.verdict), c.verdict == V::markFailed || c.verdict == V::reportStopped);
    }
}

TEST(ServiceCrashPolicy, ReadsTheEndingFromTheJobsResult)
{
    using E = ServiceCrashPolicy::Ending;
    // Only ServiceLinkLost and xpcUnavailable map to anything but ended. Any other exception,
    // including a thrown non-exception such as 42, counts as an ordinary end.
    const std::pair<std::exception_ptr, E> cases[] = {
        {nullptr, E::ended},
        {std::make_exception_ptr(ServiceLinkLost(true)), E::crashedRunningIt},
        {std::make_exception_ptr(ServiceLinkLost(false)), E::lostWithoutBlame},
        {std::make_exception_ptr(OstrelError::xpcUnavailable()), E::lostWithoutBlame}, // never sent
        {std::make_exception_ptr(OstrelError::transcriptionCancelled()), E::ended},
        {std::make_exception_ptr(OstrelError::engineUnsupported("x")), E::ended},
        {std::make_exception_ptr(std::runtime_error("other")), E::ended},
        {std::make_exception_ptr(42), E::ended},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ServiceCrashPolicy::ending(cases[i].first), cases[i].second) << i;
}

// The ledger's file lies under state/, which the constructor does not create, so a test that finds
// no file there shows that nothing was written.
class ServiceCrashSettle : public ::testing::Test {
protected:
    ServiceCrashSettle() : library(env.root() / "library"), ledger(env.root() / "state" / "service-crashes.json")
    {
        fs::create_directories(library);
    }

    fs::path session(const std::string& name, Status status = Status::pending)
    {
        return test::writeSession(library, {.name = name, .createdAt = test::march5(14, 30), .status = status});
    }
    // The flow's end-of-job step: the verdict applied to the ledger and meta.json.
    bool settle(const std::exception_ptr& result, const fs::path& folder)
    {
        return TranscriptionFlow::settleServiceCrash(ledger, result, folder);
    }
    static std::exception_ptr crash() { return std::make_exception_ptr(ServiceLinkLost(true)); }
    static std::exception_ptr cleanStop() { return std::make_exception_ptr(ServiceLinkLost(false)); }

    test::TempEnvironment env;
    fs::path library;
    ServiceCrashLedger ledger;
};

// First crash: count 0 and pending give addOne, so the count becomes 1 and meta.json stays
// pending. Second crash: count 1 gives markFailed, so the whole transcript section becomes failed
// with service.crashed and the entry is removed.
TEST_F(ServiceCrashSettle, TwoCrashesFailTheSessionWithTheReasonAndDropItsEntry)
{
    const auto folder = session("a");
    EXPECT_FALSE(settle(crash(), folder));
    EXPECT_EQ(ledger.crashes(folder), 1);
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending); // sent again next launch
    EXPECT_TRUE(settle(crash(), folder));
    SessionMeta::Transcript failed;
    failed.status = Status::failed;
    failed.error = "service.crashed";
    EXPECT_EQ(SessionMetaFile::read(folder).transcript, failed);
    EXPECT_EQ(ledger.crashes(folder), 0);
}

// Three rounds of clean stops and unsent requests leave the count at 0 and the file absent. After
// one crash, a clean stop keeps the count at 1, so the next crash fails the session.
TEST_F(ServiceCrashSettle, CleanStopsAndUnsentRequestsNeitherCountNorClear)
{
    const auto folder = session("a");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(settle(cleanStop(), folder));
        EXPECT_FALSE(settle(std::make_exception_ptr(OstrelError::xpcUnavailable()), folder));
    }
    EXPECT_EQ(ledger.crashes(folder), 0);
    EXPECT_FALSE(fs::exists(env.root() / "state" / "service-crashes.json")) << "nothing to keep, nothing written";
    EXPECT_FALSE(settle(crash(), folder));
    EXPECT_FALSE(settle(cleanStop(), folder));
    EXPECT_EQ(ledger.crashes(folder), 1) << "a clean stop between two crashes leaves the first counted";
    EXPECT_TRUE(settle(crash(), folder));
}

TEST_F(ServiceCrashSettle, AnyOtherEndOfTheJobClearsTheCount)
{
    const std::exception_ptr ends[] = {
        nullptr,
        std::make_exception_ptr(OstrelError::transcriptionCancelled()),
        std::make_exception_ptr(OstrelError::engineUnsupported("x")),
        std::make_exception_ptr(std::runtime_error("other")),
    };
    // Each ending is checked against a fresh crash count of 1, which it must clear to 0.
    for (const auto& end : ends) {
        const auto folder = session("a");
        EXPECT_FALSE(settle(crash(), folder));
        EXPECT_FALSE(settle(end, folder));
        EXPECT_EQ(ledger.crashes(folder), 0);
        EXPECT_FALSE(settle(crash(), folder)) << "counting starts afresh";
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending);
        // The folder name repeats on every pass, so both its ledger entry and its folder are
        // removed before the next one.
        ledger.forget(folder);
        fs::remove_all(folder);
    }
}

// A session that is not pending (a re-transcription from the menu) is not
// sent again by itself, so one crash already reports it; its meta.json is
// left to the re-transcription's roll-back.
TEST_F(ServiceCrashSettle, ACrashInAReTranscriptionIsReportedAtOnce)
{
    // The crash is reported at once, while meta.json stays byte for byte the same and no count is
    // kept.
    for (const Status status : {Status::ready, Status::failed}) {
        const auto folder = session(status == Status::ready ? "ready" : "failed", status);
        const auto before = SessionMetaFile::readBytes(folder);
        EXPECT_TRUE(settle(crash(), folder));
        EXPECT_EQ(SessionMetaFile::readBytes(folder), before);
        EXPECT_EQ(ledger.crashes(folder), 0);
    }
}

TEST_F(ServiceCrashSettle, ADamagedFileCountsAsEmptyAndIsReplaced)
{
    const auto folder = session("a");
    fs::create_directories(env.root() / "state");
    // Unparseable content reads as an empty ledger, so the crash counts as the first and the file
    // is written anew.
    std::ofstream(env.root() / "state" / "service-crashes.json") << "\x01garbage";
    EXPECT_FALSE(settle(crash(), folder));
    EXPECT_EQ(ledger.crashes(folder), 1);
}

// Only the file the owner gave is written, in the form earlier versions read.
TEST_F(ServiceCrashSettle, WritesTheOwnersFileInItsKnownForm)
{
    const auto folder = session("a");
    EXPECT_FALSE(settle(crash(), folder));
    std::ifstream in(env.root() / "state" / "service-crashes.json");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keys appear in sorted order (crashes before folder, sessions before version), the folder
    // path is lexically normalised, and the file ends with a newline.
    EXPECT_EQ(bytes, R"({"sessions":[{"crashes":1,"folder":")" + folder.lexically_normal().string()
                         + R"("}],"version":1})" + "\n");
    EXPECT_FALSE(fs::exists(Paths::serviceCrashLedger()));
}

// A death whose meta.json cannot be read leaves the session as it is (to
// resumption, which skips what it cannot read) and counts the death.
TEST_F(ServiceCrashSettle, ADeathInASessionWithoutReadableMetaIsCounted)
{
    const auto folder = session("a");
    // A lone brace makes meta.json unreadable. Three crashes then count 1, 2 and 3, settle keeps
    // returning false, and the file is never rewritten.
    std::ofstream(folder / "meta.json", std::ios::trunc) << "{";
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(settle(crash(), folder));
        EXPECT_EQ(ledger.crashes(folder), i);
    }
    std::ifstream in(folder / "meta.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "{");
}

} // namespace
