/*
 * Decides whether an installed folder matches its signed manifest and returns the first failure as
 * a verdict tagged app or service. verify checks the signature over the raw bytes before parsing
 * them. It then walks the folder for unlisted files and links, checks each listed app file with
 * checkFile, and only then checks the service program. Failures carry no manifest; only a verdict
 * that passed every check holds it.
 */
#include "OstrelApp/Updater/InstallVerifier.hpp"

#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"

#include <map>
#include <set>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

InstallVerdict failure(InstallVerdict::Part part, std::string reason)
{
    return {part, std::move(reason), std::nullopt};
}

// Empty when the file on disk matches the entry; the reason otherwise.
std::string checkFile(const fs::path& root, const InstallManifest::File& f)
{
    // lstat means a listed path that is a symbolic link fails the regular-file test rather than
    // being followed; checks run cheapest first, the hash last.
    const fs::path file = root / f.path;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return "missing " + f.path;
    if (!S_ISREG(st.st_mode))
        return "not a regular file: " + f.path;
    if ((st.st_mode & 07777) != f.mode)
        return "mode of " + f.path + " differs";
    const auto sha = Sha256::ofFile(file);
    if (!sha)
        return "cannot read " + f.path;
    if (*sha != f.sha256)
        return "hash of " + f.path + " differs";
    return {};
}

} // namespace

std::string InstallVerdict::text() const
{
    // A Part value outside the three cases falls through to the bare reason.
    switch (failed) {
    case Part::none:
        return "ok";
    case Part::app:
        return "app: " + reason;
    case Part::service:
        return "service: " + reason;
    }
    return reason;
}

InstallVerdict InstallVerifier::verify(const fs::path& root, const Ed25519::PublicKey& key)
{
    using Part = InstallVerdict::Part;
    const auto json = FileIO::readBounded(root / InstallManifest::fileName, InstallManifest::maxBytes);
    // The bound is 64 bytes, the size of a raw Ed25519 signature.
    const auto signature = FileIO::readBounded(root / InstallManifest::signatureName, 64);
    if (!json || !signature)
        return failure(Part::app, "manifest or its signature missing");
    // Verifying first means no unsigned text reaches the parser; every failure before the service
    // check is charged to the app.
    if (!Ed25519::verify(key, {reinterpret_cast<const std::uint8_t*>(json->data()), json->size()},
                         {reinterpret_cast<const std::uint8_t*>(signature->data()), signature->size()}))
        return failure(Part::app, "manifest signature does not match");
    InstallManifest manifest;
    try {
        manifest = InstallManifest::parse(*json);
    } catch (const InstallManifest::Error& e) {
        return failure(Part::app, e.what());
    }
    if (manifest.identifier != InstallManifest::appIdentifier)
        return failure(Part::app, "manifest is for " + manifest.identifier);

    // The pointers stay valid because manifest.files is not changed again in this function.
    std::map<std::string, const InstallManifest::File*> listed;
    for (const auto& f : manifest.files)
        listed[f.path] = &f;
    const auto program = listed.find(InstallManifest::appPath);
    if (program == listed.end() || program->second->identifier != InstallManifest::appIdentifier)
        return failure(Part::app, std::string(InstallManifest::appPath) + " is not listed as " + InstallManifest::appIdentifier);

    // Everything on disk must be listed; symbolic links could lead anywhere.
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec)
            break;
        const std::string path = it->path().lexically_relative(root).generic_string();
        if (fs::is_symlink(status))
            return failure(Part::app, "symbolic link " + path);
        if (fs::is_directory(status))
            continue;
        // The service program is skipped here and in the loop below, so any fault with it is
        // reported as a service failure, not an app one.
        if (path == InstallManifest::fileName || path == InstallManifest::signatureName || path == InstallManifest::servicePath)
            continue;
        if (!listed.contains(path))
            return failure(Part::app, "unlisted file " + path);
    }
    // A listing error ends the walk through ec and is reported here instead of being thrown.
    if (ec)
        return failure(Part::app, "cannot list the folder: " + ec.message());
    for (const auto& f : manifest.files) {
        if (f.path == InstallManifest::servicePath)
            continue;
        if (auto reason = checkFile(root, f); !reason.empty())
            return failure(Part::app, reason);
    }

    const auto service = listed.find(InstallManifest::servicePath);
    if (service == listed.end() || service->second->identifier != InstallManifest::serviceIdentifier)
        return failure(Part::service,
                       std::string(InstallManifest::servicePath) + " is not listed as " + InstallManifest::serviceIdentifier);
    // The service file is checked only once it is listed with the service identifier, so a missing
    // entry and a bad file give different reasons.
    if (auto reason = checkFile(root, *service->second); !reason.empty())
        return failure(Part::service, reason);
    return {Part::none, {}, std::move(manifest)};
}

} // namespace ostrel
