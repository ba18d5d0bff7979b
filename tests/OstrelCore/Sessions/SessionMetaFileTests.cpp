/*
 * Tests how SessionMetaFile stores a SessionMeta as meta.json in a folder: write stores a record,
 * read decodes it, and update runs one read-change-write cycle with a caller's lambda and returns
 * the stored value. The tests check that the file gets owner-only permissions and that update
 * leaves no temporary file behind. They check that a throwing change or an undecodable document
 * leaves the bytes untouched, and that reads refuse a FIFO and anything longer than maxBytes. They
 * also check that concurrent updates from forked processes, or from separate ostrelctl runs, never
 * lose a change. sampleMeta is the baseline each test compares against by value.
 */
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Builds a fresh value on each call, so tests can compare a round-tripped record against it with
// ==. The audio fields are filled by position through aggregate initialization.
SessionMeta sampleMeta()
{
    SessionMeta m;
    m.id = "session";
    m.kind = SessionKind::dropped;
    m.createdAt = SessionDate(std::chrono::seconds(1781013959));
    m.language = "ru";
    m.audio = {"wav", 1, "mono", 16000, 0};
    return m;
}

TEST(SessionMetaFile, WriteReadAndUpdate)
{
    test::TempDir dir;
    SessionMetaFile::write(dir.path(), sampleMeta());
    EXPECT_EQ(SessionMetaFile::read(dir.path()), sampleMeta());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "meta.json").c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits from st_mode, so only the permission bits are
    // compared; 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // update returns the record it stored, so the returned value and a fresh read must both equal
    // the expected one.
    const SessionMeta updated = SessionMetaFile::update(dir.path(), [](SessionMeta& m) { m.viewed = true; });
    SessionMeta expected = sampleMeta();
    expected.viewed = true;
    EXPECT_EQ(updated, expected);
    EXPECT_EQ(SessionMetaFile::read(dir.path()), expected);
    // Exactly one entry, meta.json, may remain after write and update; any scratch file used on
    // the way must be gone by the time update returns.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";
}

// The service records the transcript, the application the viewed mark: a
// recording's incomplete mark outlives both rewrites.
TEST(SessionMetaFile, TheIncompleteMarkSurvivesEveryRewrite)
{
    test::TempDir dir;
    SessionMeta meta = sampleMeta();
    meta.incomplete = true;
    SessionMetaFile::write(dir.path(), meta);
    SessionMetaFile::update(dir.path(), [](SessionMeta& m) {
        // This writer replaces the whole transcript section. incomplete lives outside it, so it
        // must pass through this update and the next one unchanged.
        m.transcript = {};
        m.transcript.status = SessionMeta::Transcript::Status::ready;
    });
    SessionMetaFile::update(dir.path(), [](SessionMeta& m) { m.viewed = true; });
    EXPECT_TRUE(SessionMetaFile::read(dir.path()).incomplete);
}

TEST(SessionMetaFile, FailedChangeOrUnreadableDocumentWritesNothing)
{
    test::TempDir dir;
    SessionMetaFile::write(dir.path(), sampleMeta());
    // Raw bytes are compared rather than a decoded value, so even a rewrite with identical content
    // but different formatting would fail the test.
    const std::string before = test::readFile(dir / "meta.json");
    EXPECT_THROW(SessionMetaFile::update(dir.path(), [](SessionMeta&) { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(test::readFile(dir / "meta.json"), before);

    // The JSON is well formed but gives id the wrong type, so update must throw SessionMetaError
    // before the lambda's change is written, leaving these exact bytes in place.
    test::writeFile(dir / "broken" / "meta.json", "{\"id\": 1}");
    EXPECT_THROW(SessionMetaFile::update(dir / "broken", [](SessionMeta& m) { m.viewed = true; }), SessionMetaError);
    EXPECT_EQ(test::readFile(dir / "broken" / "meta.json"), "{\"id\": 1}");

    // A folder without meta.json and a folder that does not exist fail differently: read reports
    // the first as SessionMetaError, while update on the second surfaces std::system_error.
    fs::create_directory(dir / "empty");
    EXPECT_THROW(SessionMetaFile::read(dir / "empty"), SessionMetaError);
    EXPECT_THROW(SessionMetaFile::update(dir / "missing", [](SessionMeta&) {}), std::system_error);
}

TEST(SessionMetaFile, ReadsAreBounded)
{
    test::TempDir dir;
    fs::create_directories(dir / "fifo");
    // A FIFO named meta.json would block an ordinary open-and-read until some writer appeared;
    // read must reject it instead of waiting.
    ASSERT_EQ(::mkfifo((dir / "fifo" / "meta.json").c_str(), 0600), 0);
    EXPECT_THROW(SessionMetaFile::read(dir / "fifo"), SessionMetaError) << "must not hang";

    // A valid document padded with blanks to just over the bound.
    std::string big = SessionMeta::encode(sampleMeta());
    // Blanks inserted after the opening brace keep the JSON valid. maxBytes - big.size() blanks
    // make the document exactly maxBytes long, which still reads; the single blank added next
    // makes it maxBytes + 1, which must be refused.
    big.insert(1, SessionMetaFile::maxBytes - big.size(), ' ');
    test::writeFile(dir / "exact" / "meta.json", big);
    EXPECT_EQ(SessionMetaFile::read(dir / "exact"), sampleMeta());
    big.insert(1, " ");
    test::writeFile(dir / "over" / "meta.json", big);
    EXPECT_THROW(SessionMetaFile::read(dir / "over"), SessionMetaError);
}

// Two processes each bump their own counter many times through update();
// with the folder lock no read-change-write cycle overwrites the other's.
TEST(SessionMetaFile, ConcurrentWritersInTwoProcessesLoseNothing)
{
    test::TempDir dir;
    SessionMeta start = sampleMeta();
    // speakersCount is optional, so it is set to 0 here; the second child can then dereference it
    // and add one on each round.
    start.transcript.speakersCount = 0;
    SessionMetaFile::write(dir.path(), start);
    constexpr int rounds = 200;
    const auto child = [&](bool duration) {
        // Each child is a forked copy that runs rounds updates and leaves through _exit, which
        // skips exit handlers and stdio flushing inherited from the test process. Exit code 1
        // reports that any update threw.
        const pid_t pid = ::fork();
        if (pid == 0) {
            int code = 0;
            try {
                for (int i = 0; i < rounds; ++i)
                    SessionMetaFile::update(dir.path(), [&](SessionMeta& m) {
                        // The two children touch different fields, so a lost update shows up as
                        // one counter ending short of rounds.
                        if (duration)
                            ++m.durationSeconds;
                        else
                            m.transcript.speakersCount = *m.transcript.speakersCount + 1;
                    });
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        return pid;
    };
    const pid_t a = child(true);
    const pid_t b = child(false);
    // Both children are started before either is waited on, so their updates overlap. Each must
    // exit normally with status 0.
    for (const pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const SessionMeta end = SessionMetaFile::read(dir.path());
    // With 200 rounds each, both counters must reach exactly 200. A cycle that read before the
    // other process wrote and then wrote after it would overwrite that change and leave one
    // counter lower.
    EXPECT_EQ(end.durationSeconds, rounds);
    EXPECT_EQ(end.transcript.speakersCount, rounds);
}

// The reviewer's scenario through ostrelctl: one process sets viewed while
// another flips the status many times.
TEST(SessionMetaFile, ViewedAndStatusFromTwoProgramsBothSurvive)
{
    // The test depends on the built ostrelctl binary and skips, rather than fails, when it is
    // absent.
    if (!fs::exists(test::ostrelctlPath()))
        GTEST_SKIP() << "ostrelctl is not built here (sanitizer builds)";
    test::TempDir dir;
    SessionMetaFile::write(dir.path(), sampleMeta());
    const std::string ctl = test::ostrelctlPath().string();
    const std::string folder = dir.path().string();
    // The loop of forty failed-then-ready pairs runs in a background subshell, while one
    // set-viewed runs in the foreground. wait $! joins the loop, and any failing command makes the
    // script exit non-zero.
    const std::string script = "(for i in $(seq 1 40); do " + ctl + " meta set-status '" + folder + "' failed || exit 1; " +
                               ctl + " meta set-status '" + folder + "' ready || exit 1; done) & " + ctl +
                               " meta set-viewed '" + folder + "' || exit 1; wait $! || exit 1";
    ASSERT_EQ(std::system(script.c_str()), 0);
    const SessionMeta end = SessionMetaFile::read(dir.path());
    EXPECT_TRUE(end.viewed);
    // The loop always ends on ready, so the final status is known. viewed must still be set after
    // every one of the eighty status rewrites.
    EXPECT_EQ(end.transcript.status, SessionMeta::Transcript::Status::ready);
}

} // namespace
