/*
 * Reads, writes and signs the install manifest. parse turns JSON text into an InstallManifest and
 * throws Error on any shape it refuses. json turns one back into indented text. read wraps parse
 * for a folder and turns every failure into nothing. write walks a folder, hashes each regular
 * file, sorts the entries and writes the JSON beside a raw signature over exactly those bytes.
 */
#include "OstrelApp/Updater/InstallManifest.hpp"

#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"
#include "OstrelPlatform/Net/HuggingFaceModelDownloader.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

// Keeps four octal digits of the permission bits only, so a regular file's full st_mode 0100755
// becomes "0755".
std::string octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// Accepts only a whole, non-empty octal string up to 07777: "0755" gives 493, while "0758", "755x"
// or "10000" throw.
unsigned parseMode(const std::string& text)
{
    unsigned mode = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || mode > 07777)
        throw InstallManifest::Error("file mode is not octal: " + text);
    return mode;
}

// Only the two programs' paths get an identifier; every other file gets an empty one, which json
// then leaves out.
std::string identifierFor(const std::string& path)
{
    if (path == InstallManifest::appPath)
        return InstallManifest::appIdentifier;
    if (path == InstallManifest::servicePath)
        return InstallManifest::serviceIdentifier;
    return {};
}

} // namespace

InstallManifest InstallManifest::parse(std::string_view text)
{
    // Parsing without exceptions yields a discarded value on malformed text, which fails the
    // object test below, so bad JSON surfaces as Error like any other shape fault.
    const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        throw Error("the manifest is not a JSON object");
    const auto string = [&](const nlohmann::json& object, const char* key) -> std::string {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            throw Error(std::string("the manifest lacks \"") + key + "\"");
        return it->get<std::string>();
    };
    InstallManifest m;
    m.identifier = string(doc, "identifier");
    m.version = string(doc, "version");
    const auto build = doc.find("build");
    // Only a positive integer that fits in int64 passes: 0, -3, 2.5 or a string fail, and an
    // unsigned value above INT64_MAX is refused before it is read as signed.
    if (build == doc.end() || !build->is_number_integer() || build->get<std::int64_t>() <= 0
        || (build->is_number_unsigned() && build->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        throw Error("the manifest's build is not a positive integer");
    m.build = build->get<std::int64_t>();
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array())
        throw Error("the manifest lacks \"files\"");
    std::set<std::string> seen;
    for (const auto& entry : *files) {
        if (!entry.is_object())
            throw Error("a manifest entry is not an object");
        File f;
        f.path = string(entry, "path");
        f.sha256 = string(entry, "sha256");
        f.mode = parseMode(string(entry, "mode"));
        if (const auto id = entry.find("identifier"); id != entry.end()) {
            if (!id->is_string())
                throw Error("identifier of " + f.path + " is not a string");
            f.identifier = id->get<std::string>();
        }
        // Each path must pass the downloader's path check and appear once, compared as exact text.
        if (!HuggingFaceModelDownloader::isSafeRepoPath(f.path))
            throw Error("unsafe path in the manifest: " + f.path);
        if (!seen.insert(f.path).second)
            throw Error("the manifest lists " + f.path + " twice");
        m.files.push_back(std::move(f));
    }
    return m;
}

std::string InstallManifest::json() const
{
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : this->files) {
        nlohmann::json entry{{"path", f.path}, {"sha256", f.sha256}, {"mode", octal(f.mode)}};
        if (!f.identifier.empty())
            entry["identifier"] = f.identifier;
        files.push_back(std::move(entry));
    }
    const nlohmann::json doc{{"identifier", identifier}, {"version", version}, {"build", build}, {"files", files}};
    // Indented by two spaces with a closing newline; these exact bytes are what write signs.
    return doc.dump(2) + "\n";
}

std::optional<InstallManifest> InstallManifest::read(const fs::path& root)
{
    // A missing, unreadable or oversized file and text that parse rejects all give nullopt alike;
    // no signature is checked here.
    const auto text = FileIO::readBounded(root / fileName, maxBytes);
    if (!text)
        return std::nullopt;
    try {
        return parse(*text);
    } catch (const Error&) {
        return std::nullopt;
    }
}

InstallManifest InstallManifest::write(const fs::path& root, const Ed25519::PrivateKey& key, const std::string& version,
                                       std::int64_t build)
{
    if (build <= 0)
        throw Error("the build must be a positive integer");
    InstallManifest m;
    m.version = version;
    m.build = build;
    // The walk throws std::system_error if the folder cannot be listed, and a symbolic link or
    // special file anywhere aborts before anything is written.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        if (fs::is_symlink(status))
            throw Error("symbolic link in the tree: " + it->path().string());
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status))
            throw Error("not a regular file: " + it->path().string());
        const std::string path = it->path().lexically_relative(root).generic_string();
        // Skipping the two manifest files keeps a rewrite from hashing an earlier manifest into
        // the new one.
        if (path == fileName || path == signatureName)
            continue;
        const auto sha = Sha256::ofFile(it->path());
        if (!sha)
            throw Error("cannot read " + it->path().string());
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            throw Error("cannot read " + it->path().string());
        m.files.push_back({path, *sha, unsigned(st.st_mode & 07777), identifierFor(path)});
    }
    // Sorting by path makes the JSON, and so the signature, independent of the walk's order.
    std::sort(m.files.begin(), m.files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    const std::string text = m.json();
    const auto signature = key.sign({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    FileIO::writeAtomically(root / fileName, text, 0644);
    FileIO::writeAtomically(root / signatureName, std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()), 0644);
    return m;
}

} // namespace ostrel
