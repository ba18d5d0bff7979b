// A model package's Manifest.json: accepted or refused with runtime_error; an
// accepted one writes out as text that reads back as the same manifest.
#include "OstrelPlatform/ML/ModelManifest.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::ml::ModelManifest;
    ModelManifest manifest;
    try {
        manifest = ModelManifest::parse(ostrel::fuzz::text(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (!(ModelManifest::parse(manifest.toJSON()) == manifest))
        std::abort();
    return 0;
}
