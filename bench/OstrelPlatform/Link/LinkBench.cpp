// Service link figures: ping round trip (p50/p99 as counters), segment
// callbacks per second through a real Unix socket, and the checked member
// reads of one round trip measured against that round trip in the same run.
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelPlatform/Link/LinkServer.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace ostrel;

namespace {

// Each streaming job sends this many segments, segment i spanning i to i + 1, so start times rise
// strictly from 0 to 19999.
constexpr int segmentsPerJob = 20000;

// Every call replies at once with no error: only ping returns a value ("ok"), and only streaming
// does work, so round trips time the link rather than any transcription.
class BenchService : public OstrelServiceProtocol {
public:
    void transcribeRecorded(std::string, std::string, std::string, bool, TranscriptionCondition,
                            std::shared_ptr<OstrelProgressSink>, ServiceReply reply) override { reply(std::nullopt); }
    void transcribeDropped(std::string, std::string, std::string, std::string, bool, TranscriptionCondition,
                           std::shared_ptr<OstrelProgressSink>, ServiceReply reply) override { reply(std::nullopt); }
    void transcribeStreaming(std::string, std::string, std::string, std::string, bool, TranscriptionCondition,
                             std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) override
    {
        for (int i = 0; i < segmentsPerJob; ++i)
            sink->segment("сегмент номер " + std::to_string(i), i, i + 1);
        reply(std::nullopt);
    }
    void prewarm(std::string, ServiceReply reply) override { reply(std::nullopt); }
    void cancelAll(ServiceReply reply) override { reply(std::nullopt); }
    void ping(ServiceReply reply) override { reply(std::string("ok")); }
};

struct Fixture {
    test::TempDir dir;
    // The server is declared after dir, so the temporary folder exists before the socket is bound
    // in it; each connection gets a new BenchService.
    LinkServer server{UnixLinkListener::bindPath(dir / "s.sock"), [] { return std::make_shared<BenchService>(); },
                      [](int) {}};
    std::unique_ptr<ServiceClient> client;
    Fixture()
    {
        server.start();
        UnixLinkConnector::Options o;
        o.socketPath = dir / "s.sock";
        client = std::make_unique<ServiceClient>(std::make_shared<UnixLinkConnector>(o));
        // One ping here brings the connection up, so its setup cost stays out of every timed loop.
        client->pingSync();
    }
};

void BM_PingRoundTrip(benchmark::State& state)
{
    Fixture f;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        f.client->pingSync();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // The median is the middle sorted sample: with 20000 iterations, index 10000.
    state.counters["p50_us"] = micros[micros.size() / 2];
    // With 20000 samples, 20000 * 99 / 100 = 19800; the min with size - 1 keeps the index in range
    // whatever the count.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_PingRoundTrip)->Iterations(20000);

// Every member read one ping costs both ends: the service decodes the call,
// the client reads the reply. Reported per round trip and as a share of the
// ping round trip measured just before.
void BM_CheckedAccessorsPerPing(benchmark::State& state)
{
    Fixture f;
    std::vector<double> micros;
    // A fixed 5000 pings give the median round trip that the member reads are compared with in the
    // same run.
    for (int i = 0; i < 5000; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f.client->pingSync();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    const double pingMicros = micros[micros.size() / 2];

    // The call and the reply are encoded and parsed once, outside the loop, so the loop times only
    // the type check, the call decode and the three reply member reads.
    const auto call = nlohmann::json::parse(ServiceWire::encode(ServiceWire::call(7, ServiceWire::Method::ping, {})));
    const auto reply = nlohmann::json::parse(ServiceWire::encode(ServiceWire::reply(7, std::string("ok"))));
    int64_t reads = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ServiceWire::frameType(call));
        benchmark::DoNotOptimize(ServiceWire::decodeCall(call));
        benchmark::DoNotOptimize(ServiceWire::member<std::string_view>(reply, "t"));
        benchmark::DoNotOptimize(ServiceWire::member<uint64_t>(reply, "id"));
        benchmark::DoNotOptimize(ServiceWire::member<std::string>(reply, "r"));
        ++reads;
    }
    // The time spans the whole state loop, divided by the iterations counted: the mean cost of one
    // round trip's reads, in microseconds.
    const double accessorMicros
        = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / double(reads);
    state.counters["ping_p50_us"] = pingMicros;
    state.counters["accessors_us"] = accessorMicros;
    // For example, 0.5 us of reads against a 50 us ping gives 1%.
    state.counters["share_pct"] = 100.0 * accessorMicros / pingMicros;
}
BENCHMARK(BM_CheckedAccessorsPerPing)->Iterations(200000);

void BM_SegmentCallbacks(benchmark::State& state)
{
    Fixture f;
    int64_t received = 0;
    // One flag for all jobs: a single out-of-order segment in any job leaves in_order at 0.
    bool inOrder = true;
    for (auto _ : state) {
        // Reset for each job, so the job's first segment (start 0) passes the check against -1.
        double last = -1;
        f.client->transcribeStreamingSync("/s", "/a", "ru", "whisper", true,
                                          [&](const std::string&, double start, double) {
                                              inOrder = inOrder && start > last;
                                              last = start;
                                              ++received;
                                          });
    }
    // kIsRate divides the segments received over all iterations by the elapsed time, which
    // UseRealTime makes wall time.
    state.counters["segments_per_s"] = benchmark::Counter(double(received), benchmark::Counter::kIsRate);
    state.counters["in_order"] = inOrder ? 1 : 0;
}
BENCHMARK(BM_SegmentCallbacks)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
