// ostrelctl update: the feed-to-switch path and the signing tools, as a reviewer runs them.
#include "OstrelApp/Updater/UpdateFixtures.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {


// Signs a build-2 archive, serves it with a feed naming it, installs through check-install and
// then verifies the installed tree.
TEST(UpdateCommands, ChecksInstallsAndVerifies)
{
    test::TempEnvironment env;
    const fs::path dir = env.root();
    const auto key = Ed25519::PrivateKey::generate();
    std::ofstream(dir / "private.pem") << key.pem();
    // The public key file ends in a newline, which --pubkey has to accept.
    std::ofstream(dir / "public.b64") << Ed25519::publicKeyBase64(key.publicKey()) << "\n";

    // Build 2, version 2.0, matching the feed item below.
    const std::string archive = test::makeSignedArchive(dir / "tree", key, "2.0", 2);
    test::UpdateServer server;
    server.serve("/Ostrel-2.tar.xz", archive);
    server.serve("/feed.xml", test::feedXML({test::feedItem(2, "2.0", server.url("/Ostrel-2.tar.xz"),
                                                            std::int64_t(archive.size()), test::signatureOf(key, archive))}));
    const std::string check = "update check-install --feed " + server.url("/feed.xml") + " --pubkey " + test::shellWord(dir / "public.b64")
        + " --install-root " + test::shellWord(dir / "root");

    auto run = test::runOstrelctl(check);
    // The install switches root/current to a relative link to versions/2.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "installed 2 2.0\n");
    EXPECT_EQ(fs::read_symlink(dir / "root/current"), "versions/2");

    run = test::runOstrelctl(check); // the installed build is read from current's manifest
    EXPECT_EQ(run.status, 3);
    // The feed's build equals the installed one: reason 1, exit status 3.
    EXPECT_EQ(run.out, "no update (reason=1)\n");
    // --current-build overrides the manifest; 7 is newer than the feed's 2, giving reason 2.
    run = test::runOstrelctl(check + " --current-build 7");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "no update (reason=2)\n");

    const std::string verify = "update verify-install --root " + test::shellWord(dir / "root/current") + " --pubkey " + test::shellWord(dir / "public.b64");
    run = test::runOstrelctl(verify);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "ok\n");
    // Appending bytes to an installed file changes its hash, and verify names that file with
    // status 1.
    std::ofstream(dir / "root/current/bin/OstrelService", std::ios::app) << "tampered";
    run = test::runOstrelctl(verify);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "service: hash of bin/OstrelService differs\n");
}

TEST(UpdateCommands, SignsAndWritesManifests)
{
    test::TempDir dir;
    const auto key = Ed25519::PrivateKey::generate();
    std::ofstream(dir / "private.pem") << key.pem();
    std::ofstream(dir / "file.bin") << "payload";

    auto run = test::runOstrelctl("update sign " + test::shellWord(dir / "file.bin") + " --key " + test::shellWord(dir / "private.pem"));
    EXPECT_EQ(run.status, 0);
    // The tool's signature of the file equals the fixture's signature of the same bytes.
    EXPECT_EQ(run.out, test::signatureOf(key, "payload") + "\n");

    test::makeVersionTree(dir / "v3", "3.0");
    run = test::runOstrelctl("update make-manifest " + test::shellWord(dir / "v3") + " --key " + test::shellWord(dir / "private.pem")
                             + " --version 3.0 --build 3");
    EXPECT_EQ(run.status, 0);
    const auto manifest = InstallManifest::read(dir / "v3");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->build, 3);
    // makeVersionTree's tree yields three manifest entries.
    EXPECT_EQ(manifest->files.size(), 3u);
    EXPECT_EQ(test::runOstrelctl("update verify-install --root " + test::shellWord(dir / "v3") + " --pubkey " + test::shellWord(dir / "private.pem")).status,
              2); // a private key is not a public key: a usage error
}

} // namespace
} // namespace ostrel
