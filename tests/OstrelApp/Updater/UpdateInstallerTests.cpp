/*
 * Tests the install path against real files on disk. The fixture builds a per-user install whose
 * `current` link points at versions/1, serves archives from a local server, and drives
 * UpdateInstaller through stage and then install. Every failure case must leave `current` on build
 * 1, keep the verifier passing and leave no staging directory. The cases range from a flipped byte
 * or a foreign signature to path escapes, devices, downgrades and manifest mismatches. Further
 * tests check staging permissions, how a layout is found from a program path, and that the HTTP
 * transport rejects unsafe URLs and caps body size.
 */
#include "OstrelApp/Updater/InstallVerifier.hpp"
#include "OstrelApp/Updater/UpdateFixtures.hpp"
#include "OstrelApp/Updater/UpdateInstaller.hpp"
#include "OstrelCore/Text/Base64.hpp"
#include "OstrelPlatform/Net/UpdateTransport.hpp"
#include "Support/TempEnvironment.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

// A per-user install of build 1 and a loopback server for the archives.
class UpdateInstallerTest : public ::testing::Test {
protected:
    // Writes version 1 and its signed manifest before creating the link, so every test starts from
    // an install the verifier accepts. The link target is relative, which is what the read_symlink
    // checks compare against.
    UpdateInstallerTest()
    {
        test::makeVersionTree(layout_.versions() / "1", "1.0");
        InstallManifest::write(layout_.versions() / "1", key_, "1.0", 1);
        fs::create_symlink("versions/1", layout_.current());
    }

    // The signature arrives as Base64 and is decoded into the item's fixed-size array. A signature
    // made over other bytes, or with another key, still gives a well-formed item whose check must
    // fail. The length is the real archive size, which some cases then alter.
    UpdateItem serve(const std::string& archive, std::int64_t build, const std::string& signature)
    {
        // Each archive at its own address: a later one must not replace it.
        const std::string path = "/Ostrel-" + std::to_string(build) + "-" + std::to_string(++served_) + ".tar.xz";
        server_.serve(path, archive);
        UpdateItem item;
        item.build = build;
        item.displayVersion = "v" + std::to_string(build);
        item.archiveURL = server_.url(path);
        item.length = std::int64_t(archive.size());
        const auto raw = Base64::decode(signature);
        std::copy(raw->begin(), raw->end(), item.signature.begin());
        return item;
    }
    UpdateItem signedItem(const std::string& archive, std::int64_t build)
    {
        return serve(archive, build, test::signatureOf(key_, archive));
    }
    std::string archive(const std::string& version, std::int64_t build)
    {
        // Returns the bytes of an archive signed with the fixture key for the given version string
        // and build.
        return test::makeSignedArchive(env_.root() / "scratch", key_, version, build);
    }

    // Both steps; the error text, empty on success.
    std::string attempt(const UpdateItem& item, std::int64_t installed = 1)
    {
        // A fresh installer per attempt keeps state from carrying between cases. stage's result
        // goes straight into install, and any exception's text becomes the return value, so an
        // empty string means both steps succeeded.
        UpdateInstaller installer(layout_, key_.publicKey(), transport_);
        try {
            installer.install(item, installed, installer.stage(item));
            return {};
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // The checks every failure must pass: `current` still names versions/1, the installed tree
    // still verifies, staging is gone, and no "evil" file appeared in the install root.
    void expectUnchanged(const std::string& name)
    {
        EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/1") << name;
        EXPECT_TRUE(InstallVerifier::verify(layout_.current(), key_.publicKey()).ok()) << name;
        EXPECT_FALSE(fs::exists(layout_.staging())) << name;
        EXPECT_FALSE(fs::exists(layout_.root / "evil")) << name;
    }

    test::TempEnvironment env_;
    // The install root sits inside the temporary environment.
    InstallLayout layout_{env_.root() / "ostrel"};
    // A fresh key per fixture signs both the installed manifest and every archive; its public half
    // is what the installer and verifier check against.
    Ed25519::PrivateKey key_ = Ed25519::PrivateKey::generate();
    test::UpdateServer server_;
    HttpUpdateTransport transport_;
    // Counts served archives so each gets a distinct path.
    int served_ = 0;
};

TEST_F(UpdateInstallerTest, InstallsASignedNewerBuildAndSwitchesCurrent)
{
    const auto item = signedItem(archive("2.0", 2), 2);
    ASSERT_EQ(attempt(item), "");
    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/2");
    EXPECT_TRUE(InstallVerifier::verify(layout_.current(), key_.publicKey()).ok());
    EXPECT_EQ(layout_.currentBuild(), 2);
    EXPECT_TRUE(fs::exists(layout_.versions() / "1")); // the previous one stays
    EXPECT_FALSE(fs::exists(layout_.staging()));

    // A third install keeps 2 (previous) and 3, and drops 1.
    ASSERT_EQ(attempt(signedItem(archive("3.0", 3), 3), 2), "");
    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/3");
    EXPECT_TRUE(fs::exists(layout_.versions() / "2"));
    // With 3 current and 2 as previous, build 1 is neither, so here only 2 and 3 remain.
    EXPECT_FALSE(fs::exists(layout_.versions() / "1"));
}

TEST_F(UpdateInstallerTest, StagesPrivately)
{
    const auto item = signedItem(archive("2.0", 2), 2);
    UpdateInstaller installer(layout_, key_.publicKey(), transport_);
    const fs::path staged = installer.stage(item);
    struct stat st {};
    ASSERT_EQ(::stat(layout_.staging().c_str(), &st), 0);
    // Staging is owner-only (0700) and the staged archive owner read-write (0600); masking with
    // 0777 drops the file-type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(staged.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Removes the whole staging directory, not just the staged file.
    installer.discardStaging();
    EXPECT_FALSE(fs::exists(layout_.staging()));
}

TEST_F(UpdateInstallerTest, EveryFailureLeavesCurrentAndNoStaging)
{
    const auto other = Ed25519::PrivateKey::generate();
    const std::string good = archive("2.0", 2);
    std::string flipped = good;
    // Flipping the low bit of the middle byte keeps the length but changes the content, so only
    // the signature check can catch it.
    flipped[flipped.size() / 2] ^= 0x01;

    // Archives that are correctly signed but hold something wrong.
    const auto signedTar = [&](const std::vector<test::TarEntry>& extra, auto&& editTree) {
        const fs::path scratch = env_.root() / "scratch";
        // Clears the scratch tree so files from an earlier archive do not leak into this one.
        fs::remove_all(scratch);
        test::makeVersionTree(scratch, "2.0");
        InstallManifest::write(scratch, key_, "2.0", 2);
        editTree(scratch);
        auto entries = test::entriesOf(scratch);
        entries.insert(entries.end(), extra.begin(), extra.end());
        return test::makeTar(entries);
    };
    const auto noEdit = [](const fs::path&) {};
    using Type = test::TarEntry::Type;

    struct Case {
        const char* name;
        UpdateItem item;
        std::int64_t installed = 1;
    };
    std::vector<Case> cases;
    // The signature is made over the good bytes but served with the flipped ones.
    cases.push_back({"flipped byte", serve(flipped, 2, test::signatureOf(key_, good))});
    {
        auto item = signedItem(good, 2);
        // push_back copies the item, so one case gets a length one short and, after adding two,
        // the next gets one longer than the real archive.
        item.length -= 1;
        cases.push_back({"shorter length in the feed", item});
        item.length += 2;
        cases.push_back({"longer length in the feed", item});
    }
    cases.push_back({"another key's signature", serve(good, 2, test::signatureOf(other, good))});
    cases.push_back({"entry ../evil", signedItem(signedTar({{"../evil", Type::file, "x"}}, noEdit), 2)});
    cases.push_back({"entry /abs", signedItem(signedTar({{"/abs", Type::file, "x"}}, noEdit), 2)});
    cases.push_back({"symlink to /etc", signedItem(signedTar({{"share/etc", Type::symlink, "/etc"}}, noEdit), 2)});
    cases.push_back({"device", signedItem(signedTar({{"share/null", Type::charDevice, ""}}, noEdit), 2)});
    // A correctly signed build 1 archive offered under build 2; the test expects this mismatch
    // between the feed and the archive contents to be refused.
    cases.push_back({"older signed archive under a newer build", signedItem(archive("1.5", 1), 2)});
    // With installed = 2, offering build 2 is no upgrade.
    cases.push_back({"same build as installed", signedItem(good, 2), 2});
    // The running program is older than `current`: current's own build is not replaced.
    cases.push_back({"current's build again", signedItem(archive("1.0", 1), 1), 0});
    // The file is rewritten after the manifest records its hash, so the archive is validly signed
    // but disagrees with its own manifest.
    cases.push_back({"manifest hash mismatch", signedItem(signedTar({}, [](const fs::path& r) {
                                                              std::ofstream(r / "share/readme.txt") << "changed";
                                                          }), 2)});
    // A signed extra file that the manifest does not list.
    cases.push_back({"unlisted file", signedItem(signedTar({{"share/extra", Type::file, "x"}}, noEdit), 2)});
    {
        auto item = signedItem(good, 2);
        // A path the server never served, so the download itself fails.
        item.archiveURL = server_.url("/missing.tar.xz");
        cases.push_back({"archive missing on the server", item});
    }

    // All cases share one install; checking after each one also proves that no failure leaves
    // debris for the next.
    for (const auto& c : cases) {
        EXPECT_NE(attempt(c.item, c.installed), "") << c.name;
        expectUnchanged(c.name);
    }
}

TEST_F(UpdateInstallerTest, FindsItsLayoutFromTheProgram)
{
    const fs::path program = layout_.versions() / "1" / "bin" / "Ostrel";
    ASSERT_TRUE(InstallLayout::ofProgram(program));
    // ofProgram yields a canonical root, so it is compared with the canonical form of
    // layout_.root.
    EXPECT_EQ(InstallLayout::ofProgram(program)->root, fs::canonical(layout_.root));
    EXPECT_TRUE(InstallLayout::ofProgram(layout_.program()));
    EXPECT_FALSE(InstallLayout::ofProgram("/usr/bin/env")); // a system install
    EXPECT_EQ(layout_.currentBuild(), 1);
    fs::remove(layout_.current());
    // Without the link, even a program inside versions/1 is not recognised.
    EXPECT_FALSE(InstallLayout::ofProgram(program)); // no `current` link
}

} // namespace
} // namespace ostrel

namespace ostrel {
namespace {

// fetch must reject each URL with invalidURL: plain http to a non-loopback host, a non-http scheme
// even on loopback, and https carrying user info.
TEST(HttpUpdateTransport, RefusesPlainHttpBeyondLoopbackBeforeAnyRequest)
{
    HttpUpdateTransport transport;
    for (const char* url : {"http://updates.example.org/feed.xml", "ftp://127.0.0.1/feed.xml", "https://user@example.org/f"}) {
        try {
            transport.fetch(url, 1024, {});
            // Reached only if fetch returned instead of throwing.
            ADD_FAILURE() << url;
        } catch (const OstrelDownloadError& e) {
            EXPECT_EQ(e.kind(), OstrelDownloadError::Case::invalidURL) << url;
        }
    }
}

TEST(HttpUpdateTransport, CapsTheFeed)
{
    test::UpdateServer server;
    server.serve("/feed.xml", std::string(2000, 'x'));
    HttpUpdateTransport transport;
    // The cap is inclusive: a 2000-byte body fits a limit of 2000, and a limit one byte smaller
    // raises tooLarge.
    EXPECT_EQ(transport.fetch(server.url("/feed.xml"), 2000, {}).size(), 2000u);
    try {
        transport.fetch(server.url("/feed.xml"), 1999, {});
        ADD_FAILURE() << "no cap";
    } catch (const OstrelDownloadError& e) {
        EXPECT_EQ(e.kind(), OstrelDownloadError::Case::tooLarge);
    }
}

} // namespace
} // namespace ostrel
