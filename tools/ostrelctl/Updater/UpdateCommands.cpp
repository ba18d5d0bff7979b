// update check-install | verify-install | make-manifest | sign: the updater's
// feed-to-switch path without a dialog, and the release tools that sign;
// update validate-launch | inline-check: the UpdateController around it.
#include "Command.hpp"

#include "OstrelApp/Updater/InstallVerifier.hpp"
#include "OstrelApp/Updater/UpdateController.hpp"
#include "OstrelApp/Updater/UpdateUserDriver.hpp"
#include "OstrelApp/Updater/Updater.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Text/Base64.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Net/UpdateTransport.hpp"

#include <filesystem>
#include <iostream>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

// Reads the key file and parses it. A file that does not parse is reported as a usage error.
Ed25519::PublicKey publicKeyFrom(const std::string& file)
{
    const auto key = Ed25519::parsePublicKey(readFile(file));
    if (!key)
        throw UsageError{file + " holds neither a PEM Ed25519 public key nor the base64 of a raw one"};
    return *key;
}

// --key is required and must hold a PEM Ed25519 private key. Callers read it before their other
// arguments, so a missing key is reported first.
Ed25519::PrivateKey privateKeyFrom(Args& args)
{
    const auto file = args.value("--key");
    if (!file)
        throw UsageError{"--key PRIVATE.pem is required"};
    const auto key = Ed25519::PrivateKey::fromPEM(readFile(*file));
    if (!key)
        throw UsageError{*file + " is not a PEM Ed25519 private key"};
    return *key;
}

// Installs whatever the dialog would offer, at once, and remembers the outcome.
struct Headless : UpdaterDelegate, UpdateUserDriver {
    // Set after the Updater is built, because the Updater takes this object in its constructor.
    // showFound uses it, so it must be set before the check starts.
    Updater* updater = nullptr;
    std::string version;
    // These record the cycle's outcome. checkInstall reads installed first, then none, then error.
    std::optional<NoUpdateReason> none;
    std::optional<UpdaterError> error;
    bool installed = false;

    void foundNone(NoUpdateReason reason, const std::string&) override { none = reason; }
    void cycleFinished(const std::optional<UpdaterError>& e) override { error = e; }
    void willRelaunch() override { installed = true; }
    void showFound(const std::string& displayVersion, const std::string&, const std::string&) override
    {
        version = displayVersion;
        // The update is installed at once, with no question asked.
        updater->installFound();
    }
    void showUpToDate() override {}
    void showProgress(double) override {}
    void showRefusal(const std::string&) override {}
    void showMessage(const std::string&) override {}
    void dismiss() override {}
};

int checkInstall(Args& args)
{
    const auto feed = args.value("--feed");
    const auto pubkey = args.value("--pubkey");
    const auto root = args.value("--install-root");
    if (!feed || !pubkey || !root)
        throw UsageError{"--feed, --pubkey and --install-root are required"};
    const InstallLayout layout{*root};
    UpdaterConfig config;
    config.feedURL = *feed;
    // The key from the file is stored in the base64 form the config carries.
    config.publicKey = Ed25519::publicKeyBase64(publicKeyFrom(*pubkey));
    config.layout = layout;
    // --current-build overrides the build read from the install layout. The root folder is created
    // before the updater starts.
    config.currentBuild = args.integer("--current-build").value_or(layout.currentBuild());
    fs::create_directories(layout.root);

    // One thread runs both sides: the cycle's steps simply follow one another.
    ManualExecutor executor;
    HttpUpdateTransport transport;
    Headless headless;
    Updater updater(executor, executor, transport, config, headless);
    // The delegate link is completed here and the same object is set as the user driver, so both
    // roles lead back to this one updater.
    headless.updater = &updater;
    updater.setUserDriver(&headless);
    // A start error ends the command with 1 before any check runs.
    if (const auto error = updater.start()) {
        std::cerr << error->message << "\n";
        return 1;
    }
    updater.checkInteractively();
    // The whole cycle runs here on this thread. No real-time waiting is done.
    executor.runUntilIdle();
    // Exit codes are 0 when installed, 3 when there is no update and 1 otherwise. The build
    // printed is read from the layout after the switch.
    if (headless.installed) {
        std::cout << "installed " << layout.currentBuild() << " " << headless.version << "\n";
        return 0;
    }
    if (headless.none) {
        std::cout << "no update (reason=" << int(*headless.none) << ")\n";
        return 3;
    }
    std::cerr << (headless.error ? headless.error->message : std::string("the update cycle did not finish")) << "\n";
    return 1;
}

int verifyInstall(Args& args)
{
    const auto root = args.value("--root");
    const auto pubkey = args.value("--pubkey");
    if (!root || !pubkey)
        throw UsageError{"--root and --pubkey are required"};
    // The verdict's text is printed either way, and the exit code is 0 only when it is ok.
    const auto verdict = InstallVerifier::verify(*root, publicKeyFrom(*pubkey));
    std::cout << verdict.text() << "\n";
    return verdict.ok() ? 0 : 1;
}

int makeManifest(Args& args)
{
    const auto key = privateKeyFrom(args);
    const auto version = args.value("--version");
    const auto build = args.integer("--build");
    const auto dir = args.shift();
    if (!dir || !version || !build)
        throw UsageError{"DIR, --version and --build are required"};
    // DIR's manifest is written and signed with the key, then its file count is printed.
    const auto manifest = InstallManifest::write(*dir, key, *version, *build);
    std::cout << manifest.files.size() << " files\n";
    return 0;
}

int sign(Args& args)
{
    const auto key = privateKeyFrom(args);
    const auto file = args.shift();
    if (!file)
        throw UsageError{"FILE is required"};
    // The file's signature is printed in base64.
    std::cout << Base64::encode(key.signFile(*file)) << "\n";
    return 0;
}

// failed leaves the switch and reaches the final return, like any value not listed.
const char* stateName(UpdateController::CheckState state)
{
    switch (state) {
    case UpdateController::CheckState::idle:
        return "idle";
    case UpdateController::CheckState::checking:
        return "checking";
    case UpdateController::CheckState::upToDate:
        return "upToDate";
    case UpdateController::CheckState::offInThisBuild:
        return "offInThisBuild";
    case UpdateController::CheckState::systemManaged:
        return "systemManaged";
    case UpdateController::CheckState::failed:
        break;
    }
    return "failed";
}

// std::endl flushes, so alerts keep their place among the other console lines.
void printAlert(const UpdateAlert& alert) { std::cout << "alert " << alert.titleKey << std::endl; }

// DIR/current stands for the running install.
int validateLaunch(Args& args)
{
    const auto root = args.value("--install-root");
    const auto pubkey = args.value("--pubkey");
    if (!root || !pubkey)
        throw UsageError{"--install-root and --pubkey are required"};
    // The running program is taken to be DIR/current/bin/Ostrel.
    const fs::path current = fs::path(*root) / "current";
    const RunningInstall install{current / "bin" / "Ostrel", current, publicKeyFrom(*pubkey)};
    ManualExecutor executor;
    const auto defaults = JsonFileUserDefaults::standard();
    UpdateController controller(executor, *defaults, printAlert);
    // Controller messages are turned into alerts and printed like any other alert.
    controller.presentMessage = [](UpdateController::UpdateMessage m) { printAlert(UpdateController::alertFor(m)); };
    const auto result = controller.validateAtLaunch(install);
    std::cout << "followsUpdate=" << (result.followsUpdate ? "true" : "false")
              << " mayContinue=" << (result.mayContinue ? "true" : "false") << "\n";
    // The exit code follows mayContinue: 0 when launch may continue, otherwise 1.
    return result.mayContinue ? 0 : 1;
}

// The dialog on the console: says which version it offers, then answers
// "later" or installs.
struct ConsoleDialog : UpdateUserDriver {
    Executor* main = nullptr;
    Updater* updater = nullptr;
    bool install = false;
    // Points at inlineCheck's flag. Every answer except install sets it at once.
    bool* settled = nullptr;

    void showFound(const std::string& displayVersion, const std::string&, const std::string&) override
    {
        std::cout << "update dialog " << displayVersion << std::endl;
        // The answer is posted to the main executor rather than given inside showFound, so it runs
        // only after showFound has returned. An install settles later, through the relaunch or a
        // state change.
        main->post([this] {
            if (install) {
                updater->installFound();
            } else {
                updater->later();
                *settled = true;
            }
        });
    }
    void showUpToDate() override
    {
        std::cout << "update dialog up to date" << std::endl;
        *settled = true;
    }
    void showProgress(double) override {}
    void showRefusal(const std::string& text) override
    {
        std::cout << "update refused: " << text << std::endl;
        *settled = true;
    }
    void showMessage(const std::string& text) override
    {
        std::cout << "update failed: " << text << std::endl;
        *settled = true;
    }
    void dismiss() override {}
};

int inlineCheck(Args& args)
{
    const auto feed = args.value("--feed");
    const auto pubkey = args.value("--pubkey");
    const auto root = args.value("--install-root");
    const bool busy = args.flag("--busy");
    const bool install = args.flag("--install");
    UpdaterConfig config;
    // Without --feed the config stays default-built. With it, the build's config is the base,
    // overridden by the feed and key, and by the layout when --install-root is given.
    if (feed) {
        if (!pubkey)
            throw UsageError{"--feed needs --pubkey"};
        config = UpdaterConfig::fromBuild();
        config.feedURL = *feed;
        config.publicKey = Ed25519::publicKeyBase64(publicKeyFrom(*pubkey));
        if (root) {
            config.layout = InstallLayout{*root};
            config.currentBuild = config.layout->currentBuild();
            fs::create_directories(*root);
        }
    }

    // One thread is the main loop and the worker; timers wait in real time.
    ManualExecutor executor;
    HttpUpdateTransport transport;
    const auto defaults = JsonFileUserDefaults::standard();
    bool settled = false;
    // Any alert is printed and ends the wait.
    UpdateController controller(executor, *defaults, [&](const UpdateAlert& alert) {
        printAlert(alert);
        settled = true;
    });
    // --busy makes the controller see a job in flight for the whole run.
    controller.isJobInFlight = [busy] { return busy; };
    controller.presentMessage = [](UpdateController::UpdateMessage m) { printAlert(UpdateController::alertFor(m)); };
    Updater updater(executor, executor, transport, config, controller);
    ConsoleDialog dialog;
    dialog.main = &executor;
    dialog.updater = &updater;
    dialog.install = install;
    dialog.settled = &settled;
    updater.setUserDriver(&dialog);
    // The relaunch prints the program instead of starting it, and ends the wait.
    updater.setRelaunch([&](const fs::path& program) {
        std::cout << "relaunch " << program.string() << std::endl;
        settled = true;
    });
    // The returned handles are held until the function returns, so they cover the whole wait.
    const auto stateWatch = controller.checkState.observe([&](UpdateController::CheckState state) {
        std::cout << "checkState=" << stateName(state) << std::endl;
        // Every state but these two is an outcome.
        if (state != UpdateController::CheckState::checking && state != UpdateController::CheckState::idle)
            settled = true;
    });
    const auto versionWatch = controller.availableDisplayVersion.observe([](const std::optional<std::string>& v) {
        std::cout << "updateAvailable=" << v.value_or("") << std::endl;
    });

    controller.start(updater);
    controller.checkForUpdatesInline();
    // The scheduled probe (a minute away) is not waited for.
    constexpr auto longestWait = std::chrono::seconds(10);
    // Ready work runs first. When there is none, the loop sleeps until the next deadline if it is
    // at most 10 seconds away, then moves the executor's clock on by the same amount. For example,
    // a probe 60 seconds away ends the loop unsettled, which exits with 1.
    while (!settled) {
        if (executor.runUntilIdle() > 0)
            continue;
        const auto next = executor.nextDeadline();
        if (!next || *next - executor.now() > longestWait)
            break;
        const auto wait = *next - executor.now();
        std::this_thread::sleep_for(wait);
        executor.advance(wait);
    }
    if (!settled) {
        std::cerr << "the check did not settle\n";
        return 1;
    }
    return 0;
}

int updateCommand(Args& args)
{
    // The subcommand is the first positional word. A missing or unknown one is a usage error.
    const auto sub = args.shift();
    if (sub == "check-install")
        return checkInstall(args);
    if (sub == "verify-install")
        return verifyInstall(args);
    if (sub == "make-manifest")
        return makeManifest(args);
    if (sub == "sign")
        return sign(args);
    if (sub == "validate-launch")
        return validateLaunch(args);
    if (sub == "inline-check")
        return inlineCheck(args);
    throw UsageError{"unknown update subcommand"};
}

const Registration registration{
    "update",
    "update check-install --feed URL --pubkey FILE --install-root DIR [--current-build N]\n"
    "update verify-install --root DIR --pubkey FILE\n"
    "update make-manifest DIR --key PRIVATE.pem --version V --build N\n"
    "update sign FILE --key PRIVATE.pem\n"
    "update validate-launch --install-root DIR --pubkey FILE\n"
    "update inline-check [--feed URL --pubkey FILE --install-root DIR] [--busy] [--install]",
    updateCommand};

} // namespace
} // namespace ostrelctl
