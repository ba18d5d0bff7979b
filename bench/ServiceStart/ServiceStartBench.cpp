// A cold start of the service through the application's connector, to its
// first answered ping: the wall time from the request, the started service's
// CPU seconds by then, how many service processes the start made, and how
// many starts were answered at all. Quiet, and beside four busy programs a
// CPU (each in a session of its own, as the user's programs are); for the
// shipped start, which loads the engines with the first job, and in the same
// run for a start that loads them before it listens (OstrelServiceEager).
//   bench_ServiceStart --benchmark_filter=... (about ten minutes in all)
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "Support/BusyPrograms.hpp"
#include "Support/ProcessCpu.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// The processes whose command line names `socket` (the services this start made).
std::vector<pid_t> servicesOn(const fs::path& socket)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline");
        const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (command.find(socket.string()) != std::string::npos && command.find("OstrelService") != std::string::npos)
            found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

void endAll(const fs::path& socket)
{
    for (int round = 0; round < 600; ++round) {
        const auto left = servicesOn(socket);
        if (left.empty())
            return;
        for (const pid_t pid : left)
            kill(pid, round < 100 ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void coldStarts(benchmark::State& state, const char* program, bool loaded)
{
    // 600 s bounds each busy program whatever becomes of this one.
    std::optional<test::BusyPrograms> load;
    if (loaded)
        load.emplace(4, std::chrono::seconds(600));
    double wall = 0, cpu = 0, processes = 0, answered = 0, slowest = 0;
    for (auto _ : state) {
        test::TempEnvironment env;
        test::LogCapture log; // the connector's line for each service it starts
        const fs::path socket = Paths::serviceSocket();
        UnixLinkConnector::Options options;
        options.socketPath = socket;
        options.serviceExecutable = fs::path(program);
        ServiceClient client(std::make_shared<UnixLinkConnector>(options), /*wantsCallbacks=*/false);
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        try {
            client.pingSync();
        } catch (const std::exception&) {
            ok = false;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto services = servicesOn(socket);
        for (const pid_t pid : services)
            cpu += test::cpuSeconds(pid).value_or(0); // 0 when it is gone
        int started = 0;
        for (const auto& line : log.lines())
            started += line.starts_with("service client: started");
        wall += seconds;
        slowest = std::max(slowest, seconds);
        // Copies that found the lock taken may be gone already: the starts count too.
        processes += double(std::max<std::size_t>(services.size(), std::size_t(started)));
        answered += ok ? 1 : 0;
        state.SetIterationTime(seconds);
        endAll(socket);
    }
    const double n = double(state.iterations());
    state.counters["first_ping_s"] = wall / n;
    state.counters["slowest_s"] = slowest;
    state.counters["service_cpu_s"] = cpu / n;
    state.counters["processes"] = processes / n;
    state.counters["answered"] = answered;
    state.counters["starts"] = n;
    if (load)
        state.counters["busy_programs"] = load->count();
}

void BM_ShippedStartQuiet(benchmark::State& state) { coldStarts(state, OSTREL_SERVICE_PROGRAM, false); }
void BM_EagerStartQuiet(benchmark::State& state) { coldStarts(state, OSTREL_EAGER_SERVICE_PROGRAM, false); }
void BM_ShippedStartLoaded(benchmark::State& state) { coldStarts(state, OSTREL_SERVICE_PROGRAM, true); }
void BM_EagerStartLoaded(benchmark::State& state) { coldStarts(state, OSTREL_EAGER_SERVICE_PROGRAM, true); }

} // namespace

BENCHMARK(BM_ShippedStartQuiet)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EagerStartQuiet)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShippedStartLoaded)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EagerStartLoaded)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
