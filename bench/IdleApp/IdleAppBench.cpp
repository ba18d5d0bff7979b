// The program idle for 30 s on the rig's sound server, its CPU as a share of
// one core: with call monitoring on (consent recorded), beside the same
// program with nothing monitored (no consent). Run under tests/Support/pulse-rig
// and a session bus; the program's windows use the offscreen platform.
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/ProcessCpu.hpp"
#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

constexpr auto kSettle = 5s;
constexpr auto kMeasured = 30s;

// A call on the rig after the measured time is detected: the monitor was on.
bool monitorAnswers()
{
    test::ChildProcess mic({test::rigProgram("zoom"), "--record", "-d", "virtual_mic"});
    test::ChildProcess speaker({test::rigProgram("zoom"), "--playback", "-d", "speakers"}, "/dev/zero");
    const auto log = [] {
        std::ifstream in(std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "ostrel/logs/ostrel.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return test::waitUntil([&] { return log().find("detect: per-process callStarted") != std::string::npos; }, 30s);
}

void idleProgram(benchmark::State& state, bool monitoring)
{
    if (test::pulseRigDir().empty() || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("run under tests/Support/pulse-rig dbus-run-session");
        return;
    }
    for (auto _ : state) {
        test::TempEnvironment env;
        env.set("QT_QPA_PLATFORM", std::string("offscreen"));
        if (monitoring) {
            test::desktop::skipOnboarding();
            test::run(test::desktop::ctl + " defaults write detect.startDebounce --float 1");
        }
        else if (test::run(test::desktop::ctl + " defaults write com.vendrix.Ostrel.onboardingComplete --bool true")
                     .status != 0) {
            state.SkipWithError("cannot write the defaults");
            return;
        }
        test::Child app({test::desktop::app}, (env.root() / "app.out").string());
        std::this_thread::sleep_for(kSettle); // start-up work is not idle
        const auto before = test::cpuSeconds(app.pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kMeasured);
        const auto after = test::cpuSeconds(app.pid());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!before || !after) {
            state.SkipWithError("the program is not running");
            return;
        }
        state.counters["cpu_percent_of_one_core"] =
            100.0 * (*after - *before) / wall;
        if (monitoring && !monitorAnswers()) {
            state.SkipWithError("the call monitor was not running");
            return;
        }
        app.signal(SIGTERM);
        app.wait(20s);
    }
}

void BM_IdleWithCallMonitoring(benchmark::State& state) { idleProgram(state, true); }
void BM_IdleWithoutConsent(benchmark::State& state) { idleProgram(state, false); }

} // namespace

// Target: under 0.5 % of one core with monitoring on.
BENCHMARK(BM_IdleWithCallMonitoring)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleWithoutConsent)->Iterations(1)->Unit(benchmark::kSecond);
