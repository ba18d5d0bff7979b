// A library's headers as the service's loader checks them before it maps its
// engines' module and the libraries beside it: any bytes give a build-id of
// hex digits and the names of its dynamic section, or a refusal, never a
// read outside the file.
#include "OstrelPlatform/System/ModuleFile.hpp"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ostrel::ModuleFile::Reader read = [&](std::uint64_t offset, std::span<std::byte> out) {
        if (offset > size || size - offset < out.size())
            return false;
        std::memcpy(out.data(), data + offset, out.size());
        return true;
    };
    try {
        const auto library = ostrel::ModuleFile::inspect(read, size);
        if (library.buildId.find_first_not_of("0123456789abcdef") != std::string::npos)
            std::abort();
        for (const auto& name : library.needed)
            if (name.find('\0') != std::string::npos || name.size() >= 4096)
                std::abort();
    } catch (const ostrel::ModuleFile::Refused&) {
    }
    return 0;
}
