/*
 * Finds the install root from the program's path and carries out the two installer phases. stage()
 * downloads into a fresh .staging folder and checks the length and Ed25519 signature. install()
 * unpacks that archive beside it, verifies the manifest and build numbers, renames the version
 * into versions/, swaps `current` by renaming a new symlink over it, and prunes old versions. Both
 * phases remove .staging on any failure, and install() expects the archive stage() left there.
 * Every failure reaches callers as UpdateInstaller::Error.
 */
#include "OstrelApp/Updater/UpdateInstaller.hpp"

#include "OstrelApp/Updater/InstallVerifier.hpp"
#include "OstrelCore/Storage/UniqueFd.hpp"
#include "OstrelPlatform/Archive/SafeArchive.hpp"
#include "OstrelPlatform/Net/UpdateTransport.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

constexpr const char* archiveName = "update.tar.xz";
constexpr const char* unpackedName = "unpacked";

[[noreturn]] void fail(const std::string& what) { throw UpdateInstaller::Error(what); }

std::string errnoText() { return std::strerror(errno); }

// Accepts only a whole decimal number above zero: "42" gives 42, while "", "4a", "0" and "-3" give
// nothing.
std::optional<std::int64_t> buildOfName(const std::string& name)
{
    std::int64_t build = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), build);
    if (name.empty() || ec != std::errc() || end != name.data() + name.size() || build <= 0)
        return std::nullopt;
    return build;
}

} // namespace

std::optional<InstallLayout> InstallLayout::ofProgram(const fs::path& program)
{
    std::error_code ec;
    // canonical resolves links, so a program reached through `current` is judged by the real
    // folder it lands in. For example, /r/current/bin/Ostrel with current pointing to versions/42
    // becomes /r/versions/42/bin/Ostrel, with root /r.
    const fs::path real = fs::canonical(program, ec);
    if (ec)
        return std::nullopt;
    // <root>/versions/<build>/bin/<program>
    const fs::path versionDir = real.parent_path().parent_path();
    if (real.parent_path().filename() != "bin" || !buildOfName(versionDir.filename().string())
        || versionDir.parent_path().filename() != "versions")
        return std::nullopt;
    InstallLayout layout{versionDir.parent_path().parent_path()};
    // symlink_status looks at the link itself, so a real directory named current is refused.
    if (!fs::is_symlink(fs::symlink_status(layout.current(), ec)))
        return std::nullopt;
    return layout;
}

std::int64_t InstallLayout::currentBuild() const
{
    const auto manifest = InstallManifest::read(current());
    return manifest ? manifest->build : 0;
}

UpdateInstaller::UpdateInstaller(InstallLayout layout, Ed25519::PublicKey key, UpdateTransport& transport)
    : layout_(std::move(layout)), key_(key), transport_(transport)
{
}

void UpdateInstaller::discardStaging() noexcept
{
    std::error_code ec;
    fs::remove_all(layout_.staging(), ec);
}

fs::path UpdateInstaller::stage(const UpdateItem& item, const Progress& progress, std::stop_token stop)
{
    // Starts from nothing, so no file left by an earlier attempt is reused.
    discardStaging();
    try {
        if (::mkdir(layout_.staging().c_str(), 0700) != 0)
            fail("cannot create " + layout_.staging().string() + ": " + errnoText());
        const fs::path archive = layout_.staging() / archiveName;
        // O_EXCL and O_NOFOLLOW make open fail rather than write into an existing file or through
        // a link.
        UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            fail("cannot create " + archive.string() + ": " + errnoText());
        // One byte over the announced length is enough to know it is wrong.
        const std::uint64_t cap = std::uint64_t(std::min(item.length, UpdateFeed::maxArchiveBytes)) + 1;
        std::int64_t received = 0;
        try {
            // A feed length of 5000 gives a cap of 5001. A tooLarge report from the transport is
            // rewritten as a length error, and any other download error passes through unchanged.
            received = transport_.download(item.archiveURL, fd.get(), cap, progress, stop);
        } catch (const OstrelDownloadError& e) {
            if (e.kind() != OstrelDownloadError::Case::tooLarge)
                throw;
            fail("the archive is longer than the feed says (" + std::to_string(item.length) + " bytes)");
        }
        // release() hands the descriptor to close so UniqueFd does not close it again. close's own
        // result is checked because write errors can show up there.
        if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
            fail("cannot write " + archive.string() + ": " + errnoText());
        // Short downloads are caught here; long ones were caught above.
        if (received != item.length)
            fail("the archive has " + std::to_string(received) + " bytes, the feed says " + std::to_string(item.length));
        // The signature is checked over the stored file before anything unpacks it.
        if (!Ed25519::verifyFile(key_, archive, item.signature))
            fail("the archive's signature does not match");
        return archive;
    } catch (...) {
        discardStaging();
        throw;
    }
}

fs::path UpdateInstaller::install(const UpdateItem& item, std::int64_t installedBuild, const fs::path& archive)
{
    try {
        const fs::path unpacked = layout_.staging() / unpackedName;
        if (::mkdir(unpacked.c_str(), 0755) != 0)
            fail("cannot create " + unpacked.string() + ": " + errnoText());
        try {
            // SafeArchive errors are rewrapped so that callers see only Error.
            SafeArchive::unpackTarXz(archive, unpacked);
        } catch (const SafeArchive::Error& e) {
            fail(std::string("unsafe or damaged archive: ") + e.what());
        }
        const InstallVerdict verdict = InstallVerifier::verify(unpacked, key_);
        if (!verdict.ok())
            fail("the unpacked version does not match its manifest: " + verdict.text());
        // A correctly signed but older archive must not come back under a newer build.
        if (verdict.manifest->build != item.build)
            fail("the archive holds build " + std::to_string(verdict.manifest->build) + ", the feed offers "
                 + std::to_string(item.build));
        // `current` may already be newer than the running program (installed, not yet relaunched).
        const std::int64_t installed = std::max(installedBuild, layout_.currentBuild());
        // Example: the running build is 40, `current` already points at 41, and an archive holding
        // 41 is refused.
        if (verdict.manifest->build <= installed)
            fail("the archive's build " + std::to_string(verdict.manifest->build) + " is not newer than the installed "
                 + std::to_string(installed));

        fs::create_directories(layout_.versions());
        const std::string name = std::to_string(item.build);
        const fs::path target = layout_.versions() / name;
        std::error_code ec;
        // Read before the switch so that the replaced version is spared when pruning. If it cannot
        // be read, previous stays empty.
        const fs::path previous = fs::read_symlink(layout_.current(), ec);
        if (fs::exists(fs::symlink_status(target)))
            fs::remove_all(target); // a leftover of an install that stopped before the switch
        fs::rename(unpacked, target);

        // A new link renamed over the old one: `current` is never missing.
        const fs::path link = layout_.root / ".current.new";
        fs::remove(link, ec);
        fs::create_symlink(fs::path("versions") / name, link);
        // POSIX rename replaces the existing link in one step. On failure, the temporary link and
        // the new version folder are removed, so nothing refers to a half-finished install.
        if (::rename(link.c_str(), layout_.current().c_str()) != 0) {
            const std::string why = errnoText();
            fs::remove(link, ec);
            fs::remove_all(target, ec);
            fail("cannot switch current: " + why);
        }

        // Keep the new version and the one it replaced; drop older ones.
        const std::string previousName = previous.filename().string();
        for (const auto& entry : fs::directory_iterator(layout_.versions(), ec)) {
            const std::string n = entry.path().filename().string();
            if (n != name && n != previousName)
                fs::remove_all(entry.path(), ec);
        }
        discardStaging();
        return target;
    } catch (const fs::filesystem_error& e) {
        discardStaging();
        fail(e.what());
    } catch (...) {
        discardStaging();
        throw;
    }
}

} // namespace ostrel
