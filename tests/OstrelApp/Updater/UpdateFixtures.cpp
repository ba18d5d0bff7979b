/*
 * Builds the updater test material. makeTar writes entries into a pax-restricted tar in memory
 * through libarchive, compressed with xz unless asked not to be. entriesOf reads a folder back as
 * entries, so makeSignedArchive can pack a version tree after InstallManifest::write adds the
 * signed manifest. feedXML and feedItem assemble feed text by plain string concatenation with no
 * escaping, and signatureOf signs archive bytes and returns the signature in Base64.
 */
#include "OstrelApp/Updater/UpdateFixtures.hpp"

#include "OstrelCore/Text/Base64.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace ostrel::test {

std::string makeTar(const std::vector<TarEntry>& entries, bool xz)
{
    // archive_write_free as the deleter frees the writer on every exit, including the throws
    // below.
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    if (xz)
        archive_write_add_filter_xz(a.get());
    // Large enough for the test archives; used() reports the real size.
    std::string buffer(64 << 20, '\0');
    size_t used = 0;
    // One byte per last block keeps the output from being padded out to a full block after the tar
    // trailer.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a.get()));
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        // set_perm keeps the permission bits as given, so modes such as 06777 reach the header for
        // the unpack tests to strip.
        archive_entry_set_perm(entry.get(), e.mode);
        archive_entry_set_mtime(entry.get(), e.mtime, 0);
        switch (e.type) {
        case TarEntry::Type::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), la_int64_t(e.data.size()));
            break;
        case TarEntry::Type::dir:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case TarEntry::Type::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            // A symlink takes its target from data and gets no size, so no body follows its
            // header.
            archive_entry_set_symlink(entry.get(), e.data.c_str());
            break;
        case TarEntry::Type::hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A hard link is a regular-file header with data as its link target and a size of
            // zero.
            archive_entry_set_hardlink(entry.get(), e.data.c_str());
            break;
        case TarEntry::Type::charDevice:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        case TarEntry::Type::fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a.get()));
        // Only files carry a body, and an empty file writes none.
        if (e.type == TarEntry::Type::file && !e.data.empty())
            archive_write_data(a.get(), e.data.data(), e.data.size());
    }
    // Closing flushes the xz filter and the tar trailer into buffer; used then holds the number of
    // bytes written, which trims the 64 MiB buffer.
    archive_write_close(a.get());
    buffer.resize(used);
    return buffer;
}

std::vector<TarEntry> entriesOf(const fs::path& root)
{
    std::vector<TarEntry> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        TarEntry e;
        // Paths come out relative to root with forward slashes, such as "bin/Ostrel".
        e.path = it->path().lexically_relative(root).generic_string();
        // Only the permission bits are kept, so makeTar reproduces the tree's modes.
        e.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            e.type = TarEntry::Type::dir;
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            e.data.assign(std::istreambuf_iterator<char>(in), {});
        }
        out.push_back(std::move(e));
    }
    return out;
}

void makeVersionTree(const fs::path& root, const std::string& marker)
{
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share");
    const auto write = [](const fs::path& file, const std::string& text, fs::perms mode) {
        std::ofstream(file, std::ios::binary) << text;
        // Setting permissions after writing makes the mode exact whatever the process umask is.
        fs::permissions(file, mode);
    };
    write(root / "bin" / "Ostrel", "#!/bin/sh\necho app " + marker + "\n", fs::perms(0755));
    write(root / "bin" / "OstrelService", "#!/bin/sh\necho service " + marker + "\n", fs::perms(0755));
    write(root / "share" / "readme.txt", "version " + marker + "\n", fs::perms(0644));
}

std::string makeSignedArchive(const fs::path& scratch, const Ed25519::PrivateKey& key, const std::string& version,
                              std::int64_t build)
{
    // Wiping scratch first keeps files from an earlier call out of the archive.
    fs::remove_all(scratch);
    makeVersionTree(scratch, version);
    // The manifest is written into the tree before entriesOf runs, so it is packed with the files
    // it covers.
    InstallManifest::write(scratch, key, version, build);
    // makeTar's default compresses with xz, matching what unpackTarXz reads.
    return makeTar(entriesOf(scratch));
}

std::string feedXML(const std::vector<std::string>& items)
{
    // Declares the ostrel namespace that build, displayVersion and the ed25519 attribute rely on.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<rss version=\"2.0\" xmlns:ostrel=\"urn:com.vendrix.ostrel:update\"><channel><title>Ostrel</title>\n";
    for (const auto& item : items)
        xml += item;
    return xml + "</channel></rss>\n";
}

std::string feedItem(std::int64_t build, const std::string& version, const std::string& url, std::int64_t length,
                     const std::string& signatureBase64, const std::string& description)
{
    std::string item = "<item><title>Ostrel " + version + "</title><ostrel:build>" + std::to_string(build)
        + "</ostrel:build><ostrel:displayVersion>" + version + "</ostrel:displayVersion>";
    // An empty description leaves the element out entirely.
    if (!description.empty())
        item += "<description>" + description + "</description>";
    return item + "<enclosure url=\"" + url + "\" length=\"" + std::to_string(length)
        + "\" type=\"application/x-xz\" ostrel:ed25519=\"" + signatureBase64 + "\"/></item>\n";
}

std::string signatureOf(const Ed25519::PrivateKey& key, const std::string& bytes)
{
    // The string's bytes are viewed as unsigned bytes for signing, and the signature is returned
    // in the same Base64 form feedItem embeds.
    return Base64::encode(key.sign({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

} // namespace ostrel::test
