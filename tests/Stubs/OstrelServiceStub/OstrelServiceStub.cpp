// OstrelServiceStub --listen PATH
// Speaks the service protocol with replies scripted by OSTREL_STUB_SCRIPT (a
// JSON file: {"method": {"reply": null|"text", "delayMs": N,
// "segments": [["text", start, end], ...], "memoryWait": true}}). Jobs run one
// at a time; cancelAll makes the running and queued ones reply
// "transcription.cancelled"; with "recordsCancel": true in the method's rule
// a cancelled job is also recorded in its session's meta.json, as the service
// records one. Writes its pid to OSTREL_STUB_PIDFILE, appends each job's
// method and session path to OSTREL_STUB_JOBLOG as the job starts (so a test
// can act while one runs), and exits OSTREL_STUB_IDLE_MS (default 2000) after
// its last client left.
#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelPlatform/Link/LinkServer.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace ostrel;
using Json = nlohmann::json;

namespace {

// The parsed contents of OSTREL_STUB_SCRIPT, keyed by method name with one rule object each. It
// stays an empty object when the variable is unset, the file is missing or the JSON is invalid, so
// every rule falls back to its defaults: no delay, no segments and a null reply.
Json script = Json::object();
// Guards `jobs`; `jobsWake` is notified after each push.
std::mutex jobsLock;
std::condition_variable jobsWake;
std::deque<std::function<void()>> jobs;
// Bumped by each cancelAll. A job keeps the value it saw when queued and counts as cancelled once
// the two differ. For example, a job queued at 3 that sees 4 after a cancelAll replies
// "transcription.cancelled", even if it had not started yet.
std::atomic<uint64_t> cancelGeneration{0};

// The one worker thread, so jobs run one at a time in queue order. The job runs outside the lock,
// so enqueue from the server's threads never waits out a job's delay.
void runJobs()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(jobsLock);
            // The predicate also covers a notify that arrived before this wait began, and any
            // spurious wakeup.
            jobsWake.wait(guard, [] { return !jobs.empty(); });
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

// The session's transcript section becomes {failed, "transcription.cancelled"}.
void recordCancel(const std::string& session)
{
    // A failure to write meta.json is only reported on stderr; the caller still sends the
    // cancelled reply.
    try {
        SessionMetaFile::update(session, [](SessionMeta& meta) {
            // The whole section is reset first, so no field from an earlier transcript survives
            // next to the new status and error.
            meta.transcript = SessionMeta::Transcript{};
            meta.transcript.status = SessionMeta::Transcript::Status::failed;
            meta.transcript.error = "transcription.cancelled";
        });
    } catch (const std::exception& e) {
        std::cerr << "stub: cannot record the cancel of " << session << ": " << e.what() << std::endl;
    }
}

// Each transcription method and prewarm goes through enqueue under its own method name, which is
// its key in the script. Only transcribeStreaming passes a source, which is appended to each
// segment's text. cancelAll and ping reply at once without queuing, so they answer even while a
// job runs.
class StubService : public OstrelServiceProtocol {
public:
    void transcribeRecorded(std::string session, std::string, std::string, bool, TranscriptionCondition,
                            std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) override
    {
        enqueue("transcribeRecorded", session, sink, reply);
    }
    void transcribeDropped(std::string session, std::string, std::string, std::string, bool,
                           TranscriptionCondition, std::shared_ptr<OstrelProgressSink> sink,
                           ServiceReply reply) override
    {
        enqueue("transcribeDropped", session, sink, reply);
    }
    void transcribeStreaming(std::string session, std::string source, std::string, std::string, bool,
                             TranscriptionCondition, std::shared_ptr<OstrelProgressSink> sink,
                             ServiceReply reply) override
    {
        enqueue("transcribeStreaming", session, sink, reply, source);
    }
    // No session and no sink: its log line is the method name alone, and it gets no segments or
    // memoryWait.
    void prewarm(std::string, ServiceReply reply) override { enqueue("prewarm", {}, nullptr, reply); }
    void cancelAll(ServiceReply reply) override
    {
        // The running job notices within one 5 ms poll; queued jobs notice when they start. Jobs
        // queued after this call capture the new value and run normally.
        cancelGeneration.fetch_add(1);
        reply(std::nullopt);
    }
    void ping(ServiceReply reply) override { reply(std::string("ok")); }

private:
    void enqueue(const std::string& method, const std::string& session, std::shared_ptr<OstrelProgressSink> sink,
                 ServiceReply reply, const std::string& source = {})
    {
        // Read before queuing, so a cancelAll that comes between enqueue and the job's start still
        // cancels it.
        const uint64_t generation = cancelGeneration.load();
        const Json rule = script.value(method, Json::object());
        {
            std::lock_guard guard(jobsLock);
            // Everything is captured by value because the job runs later on the worker thread,
            // after this call has returned.
            jobs.push_back([=] {
                // Logged as the job starts, before its delay, so a test polling the log can act
                // while the job waits. A line reads like "transcribeRecorded /path/to/session".
                if (const char* log = std::getenv("OSTREL_STUB_JOBLOG"))
                    std::ofstream(log, std::ios::app) << method << (session.empty() ? "" : " " + session) << std::endl;
                if (rule.value("memoryWait", false) && sink) {
                    sink->memoryWait(true);
                    sink->memoryWait(false);
                }
                // Segments go out before the delay. An entry ["hi", 0, 1.5] with source "mic"
                // becomes segment "hi mic" from 0 to 1.5.
                if (sink)
                    for (const auto& s : rule.value("segments", Json::array()))
                        sink->segment(s.at(0).get<std::string>() + (source.empty() ? "" : " " + source),
                                      s.at(1).get<double>(), s.at(2).get<double>());
                // With no delayMs the deadline is now, and the wait below is skipped.
                const auto deadline = std::chrono::steady_clock::now()
                                      + std::chrono::milliseconds(rule.value("delayMs", 0));
                // Polled in 5 ms steps rather than one sleep, so a cancel ends the delay early.
                while (std::chrono::steady_clock::now() < deadline && cancelGeneration.load() == generation)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Checked again after the loop, so a job whose generation changed while it was
                // queued is cancelled even with no delay.
                if (cancelGeneration.load() != generation) {
                    if (rule.value("recordsCancel", false))
                        recordCancel(session);
                    reply(std::string("transcription.cancelled"));
                    return;
                }
                // A string becomes the reply text. Null, a missing key or any other type replies
                // nullopt.
                const Json r = rule.value("reply", Json());
                reply(r.is_string() ? std::optional<std::string>(r.get<std::string>()) : std::nullopt);
            });
        }
        jobsWake.notify_one();
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::string path;
    // The last "--listen VALUE" pair wins. A trailing --listen with no value is ignored, which
    // leaves the path empty.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--listen")
            path = argv[i + 1];
    if (const char* file = std::getenv("OSTREL_STUB_SCRIPT")) {
        std::ifstream in(file);
        // Parsed without exceptions: a file that cannot be read or parsed yields a discarded
        // value, replaced just below.
        script = Json::parse(in, nullptr, false);
        if (script.is_discarded())
            script = Json::object();
    }
    if (const char* pidfile = std::getenv("OSTREL_STUB_PIDFILE"))
        std::ofstream(pidfile) << getpid() << "\n";
    // atoi turns a non-numeric value into 0, so the stub ends as soon as no client is connected.
    const int idleMs = std::getenv("OSTREL_STUB_IDLE_MS") ? std::atoi(std::getenv("OSTREL_STUB_IDLE_MS")) : 2000;

    std::unique_ptr<UnixLinkListener> listener;
    try {
        // With no path, the socket comes from systemd activation. AlreadyRunning means another
        // instance serves the path, and this one exits 0; a null listener exits 2.
        listener = path.empty() ? UnixLinkListener::fromSystemd() : UnixLinkListener::bindPath(path);
    } catch (const UnixLinkListener::AlreadyRunning&) {
        return 0;
    }
    if (!listener)
        return 2;

    std::mutex countLock;
    std::condition_variable countWake;
    // The number of connected clients, changed by LinkServer's callback by +1 or -1.
    int active = 0;
    std::thread(runJobs).detach(); // a test stand-in: ends with the process
    LinkServer server(std::move(listener), [] { return std::make_shared<StubService>(); }, [&](int delta) {
        {
            std::lock_guard guard(countLock);
            active += delta;
        }
        countWake.notify_all();
    });
    server.start();
    std::unique_lock guard(countLock);
    // Waits for the last client to leave, then for up to idleMs for a new one. With idleMs 2000, a
    // client arriving 500 ms after the last one left restarts the cycle; none within 2000 ms ends
    // it.
    for (;;) {
        countWake.wait(guard, [&] { return active == 0; });
        if (!countWake.wait_for(guard, std::chrono::milliseconds(idleMs), [&] { return active > 0; }))
            break;
    }
    // _Exit ends the process without unwinding, so the server, the listener and the detached
    // worker are not torn down.
    std::_Exit(0); // like the real service: jobs still queued are dropped
}
