// The requests one job answers: what each follower hears, in which order,
// whenever it joined.
#include "OstrelCore/Transcript/Segment.hpp"
#include "OstrelService/Queue/JobFollowers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ostrel;

namespace {

// One request's side: its callbacks and its reply, as lines.
struct Heard : OstrelProgressSink {
    std::mutex lock;
    std::vector<std::string> lines;

    void add(std::string line)
    {
        std::lock_guard guard(lock);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> all()
    {
        std::lock_guard guard(lock);
        return lines;
    }
    void segment(const std::string& text, double, double) override { add("segment " + text); }
    void memoryWait(bool active) override { add(active ? "wait" : "no wait"); }
    void jobStarted() override { add("started"); }
    void jobFinished() override { add("finished"); }
};

JobFollowers::Request requestOf(const std::shared_ptr<Heard>& heard, bool wantsSegments = false,
                                TranscriptionCondition condition = TranscriptionCondition::always,
                                std::string terms = {})
{
    return {heard, [heard](std::optional<std::string> reply) { heard->add("reply " + reply.value_or("ok")); },
            wantsSegments, condition, std::move(terms)};
}

} // namespace

// A request that joins a job is told at once where the job stands, and then
// hears the rest as the first request does. One that comes after the reply
// is not taken: that reply was sent before it asked.
TEST(JobFollowers, ALateFollowerIsToldWhereTheJobStands)
{
    // The job's reports, in its order; a row's follower joins before the
    // report it names (past the last: after the end).
    struct Row {
        const char* name;
        size_t joinsBefore;
        std::vector<std::string> late;
        bool taken = true;
    };
    const Row rows[] = {
        {"queued", 0, {"wait", "no wait", "started", "finished", "reply transcription.oom"}},
        {"waiting for memory", 1, {"wait", "no wait", "started", "finished", "reply transcription.oom"}},
        {"engine at work", 3, {"started", "finished", "reply transcription.oom"}},
        {"writing its files", 4, {"reply transcription.oom"}},
        {"ended", 5, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto first = std::make_shared<Heard>();
        const auto late = std::make_shared<Heard>();
        JobFollowers job(requestOf(first));
        const std::vector<std::function<void()>> reports = {
            [&] { job.memoryWait(true); }, [&] { job.memoryWait(false); }, [&] { job.working(true); },
            [&] { job.working(false); },  [&] { job.end(std::string("transcription.oom")); },
        };
        for (size_t i = 0; i <= reports.size(); ++i) {
            if (i == row.joinsBefore) {
                EXPECT_EQ(job.follow(requestOf(late)), row.taken);
            }
            if (i < reports.size())
                reports[i]();
        }
        EXPECT_EQ(first->all(),
                  (std::vector<std::string>{"wait", "no wait", "started", "finished", "reply transcription.oom"}));
        EXPECT_EQ(late->all(), row.late);
    }
}

// Segments go only to a streaming request; the reply is sent once, to all.
TEST(JobFollowers, SegmentsReachOnlyAStreamingFollowerAndTheReplyReachesAllOnce)
{
    const auto plain = std::make_shared<Heard>();
    const auto streaming = std::make_shared<Heard>();
    JobFollowers job(requestOf(plain));
    job.follow(requestOf(streaming, true));
    job.working(true);
    job.segment(Segment{0, 1, "hello"});
    job.working(false);
    job.end(std::nullopt);
    job.end(std::string("late"));
    EXPECT_EQ(plain->all(), (std::vector<std::string>{"started", "finished", "reply ok"}));
    EXPECT_EQ(streaming->all(), (std::vector<std::string>{"started", "segment hello", "finished", "reply ok"}));
}

// A follower whose callback fails keeps the job's word from nobody else.
TEST(JobFollowers, AFailingFollowerLeavesTheOthersTold)
{
    struct Broken : OstrelProgressSink {
        void segment(const std::string&, double, double) override {}
        void memoryWait(bool) override { throw std::runtime_error("gone"); }
    };
    const auto heard = std::make_shared<Heard>();
    JobFollowers job({std::make_shared<Broken>(), [](std::optional<std::string>) { throw std::runtime_error("gone"); }});
    job.follow(requestOf(heard));
    job.memoryWait(true);
    job.memoryWait(false);
    job.end(std::nullopt);
    EXPECT_EQ(heard->all(), (std::vector<std::string>{"wait", "no wait", "reply ok"}));
}

// Followers that join while the job reports from its own thread hear its
// memory waits in order: each wait they hear begun is heard ended, never the
// other way round, so no application is left showing a wait that is over.
TEST(JobFollowers, FollowersJoiningDuringReportsHearThemInOrder)
{
    constexpr int joiners = 4;
    const auto first = std::make_shared<Heard>();
    JobFollowers job(requestOf(first));
    std::vector<std::shared_ptr<Heard>> late;
    for (int i = 0; i < joiners * 100; ++i)
        late.push_back(std::make_shared<Heard>());
    std::atomic<int> joined{0};
    {
        // Reports for as long as followers join.
        std::jthread reporter([&] {
            while (joined.load() < joiners) {
                job.memoryWait(true);
                job.memoryWait(false);
            }
        });
        std::vector<std::jthread> joining;
        for (int t = 0; t < joiners; ++t)
            joining.emplace_back([&, t] {
                for (size_t i = t; i < late.size(); i += joiners) {
                    job.follow(requestOf(late[i]));
                    std::this_thread::yield();
                }
                ++joined;
            });
    }
    job.end(std::nullopt);
    for (const auto& heard : late) {
        const auto lines = heard->all();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "reply ok");
        bool waiting = false;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            ASSERT_EQ(lines[i], waiting ? "no wait" : "wait") << "line " << i;
            waiting = !waiting;
        }
        EXPECT_FALSE(waiting);
    }
}

// Until the job has read its terms any request may join (the job reads them
// after it); from then on only one asking the same terms.
TEST(JobFollowers, ASettledJobTakesOnlyRequestsOnItsTerms)
{
    struct Row {
        const char* name;
        std::optional<std::string> settled;
        std::string asked;
        bool taken;
    };
    const Row rows[] = {
        {"not settled yet", std::nullopt, "redacted", true},
        {"settled, same terms", "redacted", "redacted", true},
        {"settled, other terms", "unredacted", "redacted", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto first = std::make_shared<Heard>();
        const auto late = std::make_shared<Heard>();
        JobFollowers job(requestOf(first, false, TranscriptionCondition::always, "unredacted"));
        if (row.settled)
            job.settle(*row.settled);
        EXPECT_EQ(job.follow(requestOf(late, false, TranscriptionCondition::always, row.asked)), row.taken);
        job.end(std::nullopt);
        EXPECT_EQ(late->all(), row.taken ? std::vector<std::string>{"reply ok"} : std::vector<std::string>{});
    }
}

// A job whose requests all asked for it only while the session is pending
// may end without running; one request that wants it whatever the record
// says, whether it came first or joined later, keeps it running.
TEST(JobFollowers, ARequestThatWantsTheWorkKeepsTheJobRunning)
{
    using C = TranscriptionCondition;
    struct Row {
        const char* name;
        C first;
        std::vector<C> later;
        bool ends;
    };
    const Row rows[] = {
        {"only conditional", C::whilePending, {C::whilePending}, true},
        {"an unconditional follower", C::whilePending, {C::whilePending, C::always}, false},
        {"unconditional first", C::always, {C::whilePending}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto first = std::make_shared<Heard>();
        JobFollowers job(requestOf(first, false, row.first));
        for (const C condition : row.later)
            ASSERT_TRUE(job.follow(requestOf(std::make_shared<Heard>(), false, condition)));
        EXPECT_EQ(job.unconditional(), !row.ends);
        EXPECT_EQ(job.endUnlessUnconditional(std::nullopt), row.ends);
        EXPECT_EQ(first->all(), row.ends ? std::vector<std::string>{"reply ok"} : std::vector<std::string>{});
    }
}
