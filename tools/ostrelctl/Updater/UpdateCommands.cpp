// update check-install | verify-install | make-manifest | sign: the updater's
// feed-to-switch path without a dialog, and the release tools that sign.
#include "Command.hpp"

#include "OstrelApp/Updater/InstallVerifier.hpp"
#include "OstrelApp/Updater/UpdateUserDriver.hpp"
#include "OstrelApp/Updater/Updater.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Text/Base64.hpp"
#include "OstrelPlatform/Net/UpdateTransport.hpp"

#include <filesystem>
#include <iostream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

Ed25519::PublicKey publicKeyFrom(const std::string& file)
{
    const auto key = Ed25519::parsePublicKey(readFile(file));
    if (!key)
        throw UsageError{file + " holds neither a PEM Ed25519 public key nor the base64 of a raw one"};
    return *key;
}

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
    Updater* updater = nullptr;
    std::string version;
    std::optional<NoUpdateReason> none;
    std::optional<UpdaterError> error;
    bool installed = false;

    void foundNone(NoUpdateReason reason, const std::string&) override { none = reason; }
    void cycleFinished(const std::optional<UpdaterError>& e) override { error = e; }
    void willRelaunch() override { installed = true; }
    void showFound(const std::string& displayVersion, const std::string&, const std::string&) override
    {
        version = displayVersion;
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
    config.publicKey = Ed25519::publicKeyBase64(publicKeyFrom(*pubkey));
    config.layout = layout;
    config.currentBuild = args.integer("--current-build").value_or(layout.currentBuild());
    fs::create_directories(layout.root);

    // One thread runs both sides: the cycle's steps simply follow one another.
    ManualExecutor executor;
    HttpUpdateTransport transport;
    Headless headless;
    Updater updater(executor, executor, transport, config, headless);
    headless.updater = &updater;
    updater.setUserDriver(&headless);
    if (const auto error = updater.start()) {
        std::cerr << error->message << "\n";
        return 1;
    }
    updater.checkInteractively();
    executor.runUntilIdle();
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
    std::cout << Base64::encode(key.signFile(*file)) << "\n";
    return 0;
}

int updateCommand(Args& args)
{
    const auto sub = args.shift();
    if (sub == "check-install")
        return checkInstall(args);
    if (sub == "verify-install")
        return verifyInstall(args);
    if (sub == "make-manifest")
        return makeManifest(args);
    if (sub == "sign")
        return sign(args);
    throw UsageError{"unknown update subcommand"};
}

const Registration registration{
    "update",
    "update check-install --feed URL --pubkey FILE --install-root DIR [--current-build N]\n"
    "update verify-install --root DIR --pubkey FILE\n"
    "update make-manifest DIR --key PRIVATE.pem --version V --build N\n"
    "update sign FILE --key PRIVATE.pem",
    updateCommand};

} // namespace
} // namespace ostrelctl
