// agent print-units | marker | register | status | ping-after-update: the
// service agent's registration and the post-update ping, as the application
// runs them at start-up, against the real user bus (or the fallback without
// one) and the real defaults. Log lines go to stderr.
#include "Command.hpp"

#include "OstrelApp/ServiceAgent/PostUpdatePing.hpp"
#include "OstrelApp/ServiceAgent/ServiceAgentRegistrar.hpp"
#include "OstrelApp/ServiceAgent/SystemdUnitFiles.hpp"
#include "OstrelApp/Updater/UpdaterWiring.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelApp/Desktop/QtDBusSystemdManager.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"

#include <QCoreApplication>

#include <future>
#include <iostream>
#include <mutex>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

// --service-exec wins; otherwise the path the link connector locates is used, or an empty path
// when it finds none.
fs::path serviceExecutable(Args& args)
{
    if (auto path = args.value("--service-exec"))
        return fs::path(*path);
    return UnixLinkConnector::serviceExecutable().value_or(fs::path());
}

// The bus adapter wants an application object; log lines go to stderr.
struct AgentSession {
    // argc and argv are members declared before app, so they are built first and stay valid for as
    // long as QCoreApplication, which keeps referring to them.
    int argc = 1;
    char name[10] = "ostrelctl";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    // The lock is declared before the observer is added, so it exists before any line can arrive;
    // it keeps lines logged from different threads from interleaving on stderr.
    std::mutex lock;
    // The token is taken in the constructor and given back in the destructor, so log lines are
    // copied to stderr only while the session lives.
    int token = OstrelLog::shared().addObserver([this](std::string_view line) {
        std::lock_guard guard(lock);
        std::cerr << line << std::endl;
    });
    ~AgentSession() { OstrelLog::shared().removeObserver(token); }
};

// Prints the socket unit, a "---" separator and then the service unit. A path that render refuses
// with UnitPathError prints the reason and exits 1, whereas a missing flag is a UsageError.
int printUnits(Args& args)
{
    const auto path = args.value("--service-exec");
    if (!path)
        throw UsageError{"give --service-exec PATH"};
    try {
        const SystemdUnitFiles::Units units = SystemdUnitFiles::render(fs::path(*path));
        std::cout << units.socket << "---\n" << units.service;
        return 0;
    } catch (const UnitPathError& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}

int marker(Args& args)
{
    const auto path = args.shift();
    if (!path)
        throw UsageError{"give the program's PATH"};
    std::cout << ServiceAgentRegistrar::marker(*path) << '\n';
    return 0;
}

// The session is built before the bus manager because the bus adapter needs an application object.
// The log is synced before "changed=" is printed, so the registrar's log lines come first.
int registerAgent(Args& args)
{
    const fs::path executable = serviceExecutable(args);
    AgentSession session;
    auto agent = QtDBusSystemdManager::agentManagerFor(executable);
    auto defaults = JsonFileUserDefaults::standard();
    const bool changed = ServiceAgentRegistrar(*agent, *defaults, executable).registerServiceAgent();
    OstrelLog::shared().sync();
    std::cout << "changed=" << (changed ? "true" : "false") << '\n';
    return 0;
}

int status(Args& args)
{
    const fs::path executable = serviceExecutable(args);
    AgentSession session;
    const AgentStatus status = QtDBusSystemdManager::agentManagerFor(executable)->status();
    // The names are indexed by the status's integer value; a value outside 0..3 prints "unknown"
    // instead of indexing past the table.
    static const char* const names[] = {"not registered", "enabled", "requires approval", "not found"};
    const int number = static_cast<int>(status);
    std::cout << number << ' ' << (number >= 0 && number < 4 ? names[number] : "unknown") << '\n';
    return 0;
}

// Runs without an AgentSession, so it installs its own stderr observer and removes it at the end.
// The locals are captured by reference, so every wait below must finish before they go out of
// scope.
int pingAfterUpdate(Args& args)
{
    const bool prompt = args.flag("--show-restart-prompt");
    std::mutex outputLock;
    const int token = OstrelLog::shared().addObserver([&](std::string_view line) {
        std::lock_guard guard(outputLock);
        std::cerr << line << std::endl;
    });
    auto defaults = JsonFileUserDefaults::standard();
    UserDefaultsSettingsStore settings(defaults);
    ServiceClient client(UnixLinkConnector::makeDefault());
    SerialQueue main("ostrelctl.agent");
    std::promise<void> finished;
    // The update controller's alert, printed by its title key instead of shown.
    auto ping = std::make_shared<PostUpdatePing>(main, client, *defaults, settings, [&] {
        presentUpdateMessage(
            [&](const UpdateAlert& alert) {
                std::lock_guard guard(outputLock);
                std::cout << "alert " << alert.titleKey << std::endl;
            },
            UpdateController::UpdateMessage::restartToFinish);
    });
    // The completion sets the promise, and the wait blocks until it runs. main.sync then drains
    // the serial queue, so nothing queued still uses the client when it is invalidated.
    ping->pingHelperAfterUpdate(prompt, [&] { finished.set_value(); });
    finished.get_future().wait();
    main.sync([] {});
    client.invalidate();
    OstrelLog::shared().sync();
    OstrelLog::shared().removeObserver(token);
    return 0;
}

// Each object pairs a command's name with its usage line and its handler.
const Registration printUnitsCommand("agent print-units", "agent print-units --service-exec PATH", printUnits);
const Registration markerCommand("agent marker", "agent marker PATH", marker);
const Registration registerCommand("agent register", "agent register [--service-exec PATH]", registerAgent);
const Registration statusCommand("agent status", "agent status [--service-exec PATH]", status);
const Registration pingCommand("agent ping-after-update", "agent ping-after-update [--show-restart-prompt]",
                               pingAfterUpdate);

} // namespace
} // namespace ostrelctl
