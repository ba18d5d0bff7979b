// Temporary session folders left by a crash: their facts, their owner lock,
// and recovery into the library with a fake finaliser.
#include "OstrelCapture/AudioMixdown.hpp"
#include "OstrelCapture/SessionRecovery.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <future>

using namespace ostrel;
using namespace ostrel::test;
namespace fs = std::filesystem;

namespace {

// Fills every field, so the round trip below checks each one and a recovered folder is saved into
// the given library rather than the context's.
SessionRecovery::Facts sampleFacts(const fs::path& library)
{
    return {.id = "S-1",
            .createdAt = *parseSessionDate("2026-03-04T05:06:07Z"),
            .language = "en",
            .bitrateKbps = 96,
            .minDurationSeconds = 20,
            .libraryDir = library,
            .appId = "us.zoom.xos",
            .appName = "Zoom"};
}

TEST(SessionRecovery, FactsRoundTripAndBadDocumentsReadAsNothing)
{
    const auto facts = sampleFacts("/lib");
    const auto back = SessionRecovery::decode(SessionRecovery::encode(facts));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, "S-1");
    EXPECT_EQ(back->createdAt, facts.createdAt);
    EXPECT_EQ(back->language, "en");
    EXPECT_EQ(back->bitrateKbps, 96);
    EXPECT_EQ(back->minDurationSeconds, 20);
    EXPECT_EQ(back->libraryDir, "/lib");
    EXPECT_EQ(back->appId, "us.zoom.xos");
    EXPECT_EQ(back->appName, "Zoom");
    // Empty text, a non-object, a truncated object, null, a document missing fields, an empty id,
    // an unparsable date and a bitrate given as a string each decode to nothing.
    for (const char* bad : {"", "[]", "{", "null", R"({"id":"x"})",
                            R"({"id":"","created_at":"2026-03-04T05:06:07Z","language":"en","bitrate_kbps":1,"min_duration_seconds":0})",
                            R"({"id":"x","created_at":"yesterday","language":"en","bitrate_kbps":1,"min_duration_seconds":0})",
                            R"({"id":"x","created_at":"2026-03-04T05:06:07Z","language":"en","bitrate_kbps":"1","min_duration_seconds":0})"})
        EXPECT_FALSE(SessionRecovery::decode(bad)) << bad;
}

TEST(SessionRecovery, TheOwnerLockIsExclusiveUntilReleased)
{
    TempDir dir;
    // A claim returns a descriptor: zero or more holds the folder's lock, negative means it was
    // not taken.
    auto held = SessionRecovery::claim(dir.path());
    ASSERT_GE(held.get(), 0);
    const auto second = SessionRecovery::claim(dir.path());
    EXPECT_LT(second.get(), 0);
    // The claim does not wait for the lock: it fails at once and leaves EWOULDBLOCK in errno.
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Replacing the holder closes its descriptor, which releases the lock for the next claim.
    held = UniqueFd();
    EXPECT_GE(SessionRecovery::claim(dir.path()).get(), 0);
}

// A recovery that looked at a folder between its mkdir and its lock holds the
// lock for an instant: the session that made the folder still ends up its
// owner, so no later recovery can take the live recording.
TEST(SessionRecovery, TheMakerOwnsItsFolderAfterARecoveryLookedIn)
{
    TempDir dir;
    auto recovery = SessionRecovery::claim(dir.path());
    ASSERT_GE(recovery.get(), 0);
    // own runs on another thread because it has to wait while the recovery's claim holds the lock;
    // the release on the next line lets it finish.
    auto owning = std::async(std::launch::async, [&] { return SessionRecovery::own(dir.path()); });
    recovery = UniqueFd();
    const auto owner = owning.get();
    EXPECT_GE(owner.get(), 0);
    // Once own returns, the maker holds the lock, so a later claim is refused like one against a
    // live recording.
    EXPECT_LT(SessionRecovery::claim(dir.path()).get(), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
}

// The arguments of one finaliser call, kept so each folder's call can be checked after recovery.
struct Call {
    std::optional<fs::path> mic, system;
    fs::path into;
    SessionFinalizer::MetaInput meta;
    int minimum = 0;
};

TEST(SessionRecovery, OwnerlessFoldersAreFinalisedOrRemovedAndOwnedOnesLeftAlone)
{
    TempDir caches, library, otherLibrary;
    LogCapture log;
    const auto sessions = caches / "sessions";
    // Creates a session folder with whichever tracks are asked for and returns its path.
    const auto make = [&](const std::string& id, bool mic, bool system) {
        fs::create_directories(sessions / id);
        if (mic)
            writeFile(sessions / id / "mic.m4a", "mic audio");
        if (system)
            writeFile(sessions / id / "system.m4a", "system audio");
        return sessions / id;
    };
    // Crashed with facts: finalised with them, into their library.
    const auto crashed = make("crashed", true, true);
    SessionRecovery::writeFacts(crashed, sampleFacts(otherLibrary.path()));
    // Crashed before the facts were written: today's settings.
    const auto bare = make("bare", false, true);
    // A live recording (held here, as another process would).
    const auto live = make("live", true, true);
    // Held until the test ends, so recovery finds this folder owned and must skip it.
    const auto liveLock = SessionRecovery::claim(live);
    // Tracks that turn out to hold no audio, and a library that refuses.
    const auto unreadable = make("unreadable", true, false);
    // Both throw from the fake finaliser: "unreadable" with a mixdown error and "refused" with
    // another error, so the results differ. The unreadable folder is removed, the refused one is
    // kept.
    const auto refused = make("refused", true, false);
    SessionRecovery::writeFacts(refused, [&] {
        auto facts = sampleFacts(otherLibrary.path());
        facts.id = "refused-id";
        return facts;
    }());
    // Nothing at all, from an old run.
    const auto empty = make("empty", false, false);
    // An hour-old empty folder counts as abandoned and is removed; "fresh" keeps the current time
    // and is left for the process setting it up.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(empty, old);
    // Nothing yet: a folder another process is just setting up.
    const auto fresh = make("fresh", false, false);

    std::vector<Call> calls;
    // These settings and this library apply only to folders without facts.
    SessionRecovery::Context context{.cachesDir = caches.path(), .libraryDir = library.path(), .timeZoneID = "UTC"};
    context.settings.language = "ru";
    context.settings.minCallDurationSeconds = 5;
    // The fake stands in for the real finaliser: it returns the target folder as saved unless one
    // of the two cases above makes it throw.
    context.finalize = [&](const std::optional<fs::path>& mic, const std::optional<fs::path>& system,
                           const fs::path& into, const SessionFinalizer::MetaInput& meta,
                           int minimum) -> std::optional<fs::path> {
        calls.push_back({mic, system, into, meta, minimum});
        if (mic && mic->parent_path() == unreadable)
            throw AudioMixdown::MixdownError(AudioMixdown::MixdownError::Case::formatCreationFailed);
        if (meta.id == "refused-id")
            throw std::runtime_error("permission denied");
        return into;
    };
    const auto recovered = SessionRecovery::recoverInterrupted(context);

    // "live" is skipped because it is locked, and "empty" and "fresh" hold no track to finalise.
    ASSERT_EQ(calls.size(), 4u); // crashed, bare, unreadable, refused
    const auto find = [&](const fs::path& folder) {
        for (const auto& call : calls)
            if ((call.mic ? call.mic : call.system)->parent_path() == folder)
                return call;
        ADD_FAILURE() << folder;
        return Call{};
    };
    const auto first = find(crashed);
    // The name comes from createdAt in the context's UTC zone: 2026-03-04T05:06:07Z gives
    // 04.03.2026-05.06, which drops the seconds.
    EXPECT_EQ(first.into, otherLibrary / "04.03.2026-05.06-call");
    EXPECT_EQ(first.meta.id, "S-1");
    EXPECT_EQ(first.meta.language, "en");
    EXPECT_EQ(first.meta.appId, "us.zoom.xos");
    EXPECT_EQ(first.meta.bitrateKbps, 96);
    EXPECT_EQ(first.minimum, 20);
    // The facts have no end time, yet recovery still passes one.
    EXPECT_TRUE(first.meta.endedAt);
    const auto second = find(bare);
    EXPECT_EQ(second.mic, std::nullopt);
    // Without facts, the folder name serves as the id.
    EXPECT_EQ(second.meta.id, "bare");
    EXPECT_EQ(second.meta.language, "ru");
    EXPECT_EQ(second.minimum, 5);
    EXPECT_EQ(second.into.parent_path(), library.path());
    // Only the two calls that returned count; the two that threw add nothing.
    EXPECT_EQ(recovered.size(), 2u);

    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_FALSE(fs::exists(bare));
    EXPECT_FALSE(fs::exists(unreadable));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(live / "mic.m4a"));
    // A folder is kept when its finaliser fails for a reason other than its audio.
    EXPECT_TRUE(fs::exists(refused / "mic.m4a")); // kept for the next start
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(log.contains("capture: temporary session live belongs to a live recording - left alone"));
    EXPECT_TRUE(log.contains("capture: temporary session empty held nothing readable - removed"));
    EXPECT_TRUE(log.contains("capture: recovering temporary session refused FAILED: permission denied - kept for the next start"));
}

} // namespace
