// Any bytes as an xz stream (libarchive's writer, fastest preset), for tests
// and fuzz targets that hand a hand-made or cut tar stream to the updater's
// unpacker, which takes nothing but xz. The includer links libarchive.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <archive.h>
#include <archive_entry.h>

namespace ostrel::test {

inline std::string xzCompressed(std::string_view bytes)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_raw(a.get());
    archive_write_add_filter_xz(a.get());
    archive_write_set_filter_option(a.get(), "xz", "compression-level", "0");
    archive_write_set_bytes_in_last_block(a.get(), 1);
    // xz adds at most a few hundred bytes to what it cannot shrink.
    std::string out(bytes.size() + bytes.size() / 8 + 4096, '\0');
    size_t used = 0;
    if (archive_write_open_memory(a.get(), out.data(), out.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("xz: cannot open the writer");
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), "stream");
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), la_int64_t(bytes.size()));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK
        || (!bytes.empty() && archive_write_data(a.get(), bytes.data(), bytes.size()) != la_ssize_t(bytes.size()))
        || archive_write_close(a.get()) != ARCHIVE_OK)
        throw std::runtime_error("xz: the stream does not fit");
    out.resize(used);
    return out;
}

} // namespace ostrel::test
