// The updater's unpacker over a tar stream as an update archive carries it.
// The input is the tar stream; it is compressed with xz here, so mutations
// reach libarchive's tar reader and not xz's checksums. Unpacked or refused
// with SafeArchive::Error, never a crash, and nothing but files and folders
// inside the folder.
#include "OstrelPlatform/Archive/SafeArchive.hpp"
#include "Support/XzStream.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace fs = std::filesystem;
    const std::string xz = ostrel::test::xzCompressed(ostrel::fuzz::text(data, size));
    const fs::path archive =
        ostrel::fuzz::asFile(reinterpret_cast<const uint8_t*>(xz.data()), xz.size(), "update.tar.xz");
    const fs::path out = archive.parent_path() / "unpacked";
    fs::remove_all(out);
    fs::create_directories(out);
    try {
        ostrel::SafeArchive::unpackTarXz(archive, out, {.maxEntries = 64, .maxBytes = 1 << 20});
    } catch (const ostrel::SafeArchive::Error&) {
    }
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        const auto type = entry.symlink_status().type();
        if (type != fs::file_type::regular && type != fs::file_type::directory)
            std::abort();
    }
    if (fs::exists(archive.parent_path() / "escaped"))
        std::abort();
    return 0;
}
