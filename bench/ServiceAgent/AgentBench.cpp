// The agent registration at a launch that finds it in place (it runs on the
// GUI thread at every start): goal < 5 ms, beside a floor measured in the same
// run, one bare GetUnitFileState round trip to the same manager. Runs against
// fake-systemd1 on a private bus:
//   dbus-run-session -- build/bench/ServiceAgent/bench_ServiceAgent
#include "OstrelApp/Desktop/QtDBusSystemdManager.hpp"
#include "OstrelApp/ServiceAgent/ServiceAgentRegistrar.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TestPaths.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// A private config folder and a running fake manager, for the whole run.
struct Rig {
    fs::path root;
    QProcess fake;
    bool ready = false;

    Rig()
    {
        app();
        char pattern[] = "/tmp/ostrel-agent-bench.XXXXXX";
        root = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        std::ofstream(root / "OstrelService") << "x";
        fake.start(QString::fromStdString(
            (fs::path(OSTREL_BUILD_DIR) / "tests" / "Fakes" / "FakeSystemd1" / "fake-systemd1").string()));
        ready = fake.waitForReadyRead(10000) && QtDBusSystemdManager::available();
    }
    ~Rig()
    {
        fake.terminate();
        fake.waitForFinished(5000);
        std::error_code error;
        fs::remove_all(root, error);
    }
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

void AlreadyRegisteredLaunch(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("needs a session bus (dbus-run-session) and fake-systemd1");
        return;
    }
    const fs::path program = r.root / "OstrelService";
    auto agent = QtDBusSystemdManager::agentManagerFor(program);
    InMemoryUserDefaults defaults;
    ServiceAgentRegistrar registrar(*agent, defaults, program);
    registrar.registerServiceAgent(); // the first launch registers
    for (auto _ : state)
        benchmark::DoNotOptimize(registrar.registerServiceAgent());
    state.counters["goal_ms"] = 5;
}
BENCHMARK(AlreadyRegisteredLaunch)->Unit(benchmark::kMillisecond);

void FloorOneUnitFileStateCall(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("needs a session bus (dbus-run-session) and fake-systemd1");
        return;
    }
    QtDBusSystemdManager bus;
    for (auto _ : state)
        benchmark::DoNotOptimize(bus.unitFileState("com.vendrix.OstrelService.socket"));
}
BENCHMARK(FloorOneUnitFileStateCall)->Unit(benchmark::kMillisecond);

} // namespace
