/*
 * Tests InstallVerifier and InstallManifest against a version tree built by test::makeVersionTree
 * and signed with a freshly generated Ed25519 key. The first test applies one change per case to a
 * fresh tree and matches the start of the verdict text; its cases show that the signature is
 * checked before the app files and the app before the service. The second test re-signs an edited
 * manifest, so the signature passes and only the service identifier check can fail. The last test
 * round-trips a manifest through json() and parse() and checks that malformed documents throw
 * InstallManifest::Error.
 */
#include "OstrelApp/Updater/InstallVerifier.hpp"
#include "OstrelApp/Updater/UpdateFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

TEST(InstallVerifier, ChecksSignatureThenAppThenService)
{
    const auto key = Ed25519::PrivateKey::generate();
    // A second key, used to produce a manifest whose signature does not verify against the first
    // key's public key.
    const auto other = Ed25519::PrivateKey::generate();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        // Matched with starts_with, so details after the prefix may vary.
        std::string verdict; // prefix of InstallVerdict::text()
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&) {}, "ok"},
        {"signed by another key", [&](const fs::path& r) { InstallManifest::write(r, other, "2.0", 2); }, "app: manifest signature"},
        {"manifest edited", [](const fs::path& r) { std::ofstream(r / "MANIFEST.json", std::ios::app) << " "; }, "app: manifest signature"},
        {"signature missing", [](const fs::path& r) { fs::remove(r / "MANIFEST.sig"); }, "app: manifest or its signature"},
        {"app file changed", [](const fs::path& r) { std::ofstream(r / "share/readme.txt") << "changed"; }, "app: hash of share/readme.txt"},
        {"program changed", [](const fs::path& r) { std::ofstream(r / "bin/Ostrel") << "evil"; }, "app: hash of bin/Ostrel"},
        {"mode changed", [](const fs::path& r) { fs::permissions(r / "bin/Ostrel", fs::perms(0777)); }, "app: mode of bin/Ostrel"},
        {"file removed", [](const fs::path& r) { fs::remove(r / "share/readme.txt"); }, "app: missing share/readme.txt"},
        {"unlisted file", [](const fs::path& r) { std::ofstream(r / "share/extra") << "x"; }, "app: unlisted file share/extra"},
        {"symbolic link", [](const fs::path& r) { fs::create_symlink("/etc", r / "share/etc"); }, "app: symbolic link share/etc"},
        {"service changed", [](const fs::path& r) { std::ofstream(r / "bin/OstrelService") << "evil"; }, "service: hash of bin/OstrelService"},
        {"service removed", [](const fs::path& r) { fs::remove(r / "bin/OstrelService"); }, "service: missing bin/OstrelService"},
        {"app fails before service", [](const fs::path& r) {
             std::ofstream(r / "bin/Ostrel") << "evil";
             std::ofstream(r / "bin/OstrelService") << "evil";
         }, "app: hash of bin/Ostrel"},
    };
    for (const auto& c : cases) {
        // A new TempDir and tree for each case, so one case's change never leaks into the next.
        test::TempDir dir;
        const fs::path root = dir / "version";
        test::makeVersionTree(root, "2.0");
        // Signs the untouched tree; c.change then alters the tree after signing.
        InstallManifest::write(root, key, "2.0", 2);
        c.change(root);
        const auto verdict = InstallVerifier::verify(root, key.publicKey());
        EXPECT_TRUE(verdict.text().starts_with(c.verdict)) << c.name << ": " << verdict.text();
    }
}

TEST(InstallVerifier, ServiceMustBeListedWithItsIdentifier)
{
    const auto key = Ed25519::PrivateKey::generate();
    test::TempDir dir;
    const fs::path root = dir / "version";
    test::makeVersionTree(root, "2.0");
    auto manifest = InstallManifest::write(root, key, "2.0", 2);
    // Gives the service entry a different identifier. The manifest is then re-serialized and
    // re-signed, so the signature check passes.
    for (auto& f : manifest.files)
        if (f.path == "bin/OstrelService")
            f.identifier = "com.vendrix.Other";
    const std::string json = manifest.json();
    const auto sig = key.sign({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    std::ofstream(root / "MANIFEST.json", std::ios::binary | std::ios::trunc) << json;
    // An Ed25519 signature is 64 bytes; they are written raw, not encoded.
    std::ofstream(root / "MANIFEST.sig", std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(sig.data()), 64);
    EXPECT_TRUE(InstallVerifier::verify(root, key.publicKey()).text().starts_with("service: bin/OstrelService is not listed"));
}

TEST(InstallManifest, RoundTripsAndRefusesBadShapes)
{
    InstallManifest m;
    m.version = "1.0";
    m.build = 3;
    // The hashes are 64-character strings, the length of a hex SHA-256 digest. The second file has
    // an empty identifier.
    m.files = {{"bin/Ostrel", std::string(64, 'a'), 0755, "com.vendrix.Ostrel"}, {"share/x", std::string(64, 'b'), 0644, ""}};
    const auto back = InstallManifest::parse(m.json());
    EXPECT_EQ(back.files, m.files);
    EXPECT_EQ(back.build, 3);
    // Each document departs from a valid shape in one way: build 0, a path containing "..", a mode
    // with a non-octal digit, a path listed twice, or a top-level array instead of an object.
    for (const char* bad : {
             R"({"identifier":"com.vendrix.Ostrel","version":"1","build":0,"files":[]})",
             R"({"identifier":"com.vendrix.Ostrel","version":"1","build":1,"files":[{"path":"../x","sha256":"","mode":"0644"}]})",
             R"({"identifier":"com.vendrix.Ostrel","version":"1","build":1,"files":[{"path":"x","sha256":"","mode":"0999"}]})",
             R"({"identifier":"com.vendrix.Ostrel","version":"1","build":1,"files":[{"path":"x","sha256":"","mode":"0644"},{"path":"x","sha256":"","mode":"0644"}]})",
             R"([1,2])",
         })
        EXPECT_THROW(InstallManifest::parse(bad), InstallManifest::Error) << bad;
}

} // namespace
} // namespace ostrel
