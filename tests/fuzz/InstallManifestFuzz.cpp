// MANIFEST.json of a downloaded update: refused with InstallManifest::Error,
// or a manifest whose own JSON reads back to the same manifest.
#include "OstrelApp/Updater/InstallManifest.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::InstallManifest;
    InstallManifest manifest;
    try {
        manifest = InstallManifest::parse(ostrel::fuzz::text(data, size));
    } catch (const InstallManifest::Error&) {
        return 0;
    }
    if (!(InstallManifest::parse(manifest.json()).files == manifest.files)) // a throw here is a finding too
        std::abort();
    return 0;
}
