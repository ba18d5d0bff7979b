// A ggml-model.bin from a model pack: accepted or refused with runtime_error,
// never a crash, however it is cut or corrupted.
#include "OstrelCore/Models/GgmlWhisperModelCheck.hpp"
#include "fuzz/FuzzInput.hpp"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = ostrel::fuzz::asFile(data, size, "ggml-model.bin");
    try {
        (void)ostrel::GgmlWhisperModelCheck::validate(file);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
