// Service link figures: ping round trip (p50/p99 as counters) and segment
// callbacks per second through a real Unix socket.
#include "OstrelCore/XPC/ServiceClient.hpp"
#include "OstrelPlatform/Link/LinkServer.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace ostrel;

namespace {

constexpr int segmentsPerJob = 20000;

class BenchService : public OstrelServiceProtocol {
public:
    void transcribeRecorded(std::string, std::string, std::string, bool, std::shared_ptr<OstrelProgressSink>,
                            ServiceReply reply) override { reply(std::nullopt); }
    void transcribeDropped(std::string, std::string, std::string, std::string, bool,
                           std::shared_ptr<OstrelProgressSink>, ServiceReply reply) override { reply(std::nullopt); }
    void transcribeStreaming(std::string, std::string, std::string, std::string, bool,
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
    LinkServer server{UnixLinkListener::bindPath(dir / "s.sock"), [] { return std::make_shared<BenchService>(); },
                      [](int) {}};
    std::unique_ptr<ServiceClient> client;
    Fixture()
    {
        server.start();
        UnixLinkConnector::Options o;
        o.socketPath = dir / "s.sock";
        client = std::make_unique<ServiceClient>(std::make_shared<UnixLinkConnector>(o));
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
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_PingRoundTrip)->Iterations(20000);

void BM_SegmentCallbacks(benchmark::State& state)
{
    Fixture f;
    int64_t received = 0;
    bool inOrder = true;
    for (auto _ : state) {
        double last = -1;
        f.client->transcribeStreamingSync("/s", "/a", "ru", "whisper", true,
                                          [&](const std::string&, double start, double) {
                                              inOrder = inOrder && start > last;
                                              last = start;
                                              ++received;
                                          });
    }
    state.counters["segments_per_s"] = benchmark::Counter(double(received), benchmark::Counter::kIsRate);
    state.counters["in_order"] = inOrder ? 1 : 0;
}
BENCHMARK(BM_SegmentCallbacks)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
