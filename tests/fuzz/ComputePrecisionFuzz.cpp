// A compiled folder's Compiled.json: accepted or refused with runtime_error; an
// accepted one writes out as text that reads back as the same record. The same
// bytes as a cpuinfo flags line and as the precision setting: any answer, no fault.
#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ostrel::ml;
    const std::string text(ostrel::fuzz::text(data, size));
    (void)Precision::nativeBFloat16(text);
    (void)Precision::choose(text, text.c_str());
    try {
        const auto record = CompiledRecord::parse(text);
        if (!(CompiledRecord::parse(record.toJSON()) == record))
            std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
