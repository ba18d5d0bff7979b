// A downloaded model file that no length vouched for: whole or not by its own
// structure (a whisper.cpp model, a zip archive, a JSON document), never a
// crash, an exception or a read past the file, however it is cut or corrupted.
#include "OstrelCore/Models/ModelFileWholeness.hpp"
#include "fuzz/FuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = ostrel::fuzz::asFile(data, size, "model-file");
    (void)ostrel::ModelFileWholeness::problem(file);
    return 0;
}
