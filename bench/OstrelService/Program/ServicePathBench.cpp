// The whole service path for a 10-minute stereo session with full-size
// random-weight Russian models (16 conformer layers of 768), diarization on:
// wall time as a real-time factor and the service's peak resident memory.
// Generates its models and session on first run (minutes).
#include "OstrelCore/XPC/ServiceClient.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

long peakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> value;
            return value;
        }
    }
    return 0;
}

void BM_ServicePath10MinuteSession(benchmark::State& state)
{
    test::TempEnvironment env;
    const fs::path root = env.root();
    const fs::path socket = root / "run/s.sock";
    const fs::path models = root / "home/.local/share/ostrel/models";
    const std::string src = OSTREL_SOURCE_DIR;
    const std::string ctl = test::ostrelctlPath().string();
    const std::string setup =
        "/usr/bin/python3 " + src + "/scripts/ml/make_test_models.py gigaam '" + (models / "speech-ru-pack").string()
        + "' --kind random --layers 16 --dim 768 >/dev/null && cd '" + root.string() + "'"
        + " && sox -n -r 16000 -c 1 -t f32 mic.f32 synth 600 pinknoise vol 0.1 2>/dev/null"
        + " && sox -n -r 16000 -c 1 -t f32 sys.f32 synth 600 brownnoise vol 0.1 2>/dev/null"
        + " && " + ctl + " capture encode-track mic.f32 mic.m4a --rate 16000 >/dev/null"
        + " && " + ctl + " capture encode-track sys.f32 sys.m4a --rate 16000 >/dev/null"
        + " && " + ctl + " capture finalize mic.m4a sys.m4a '" + (root / "library").string() + "' --min 0 > session.txt";
    if (std::system(setup.c_str()) != 0) {
        state.SkipWithError("fixture generation failed");
        return;
    }
    std::string session = test::readFile(root / "session.txt");
    session.erase(session.find_last_not_of("\r\n") + 1);

    const pid_t service = fork();
    if (service == 0) {
        execl(OSTREL_SERVICE_PROGRAM, OSTREL_SERVICE_PROGRAM, "--listen", socket.c_str(), nullptr);
        _exit(127);
    }
    UnixLinkConnector::Options o;
    o.socketPath = socket;
    ServiceClient client(std::make_shared<UnixLinkConnector>(o));
    for (int i = 0; i < 200; ++i) {
        try {
            client.pingSync();
            break;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    for (auto _ : state)
        client.transcribeRecordedSync(session, "ru", "gigaam", true);
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * 600.0,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = double(peakKiB(service)) / 1024.0;
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
}
BENCHMARK(BM_ServicePath10MinuteSession)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
