/*
 * Builds model files at test time by running the project's Python scripts into a scratch folder,
 * then keeps the bytes in function-local statics. Each model is built once per process, and a
 * build that throws is tried again on the next call. made() runs a script and reads its output
 * back; the public functions only choose the script, its arguments and the file to read.
 */
#include "Support/ModelFileFixtures.hpp"

#include "Support/MediaFixtures.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <stdexcept>
#include <vector>

namespace ostrel::test {
namespace {

// Runs scripts/ml/SCRIPT with ARGS (a leading "OUT" standing for a scratch
// folder) and reads OUTPUT from that folder.
std::string made(const std::string& script, const std::vector<std::string>& args, const std::string& output)
{
    TempDir dir;
    std::vector<std::string> argv{"/usr/bin/python3", std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/" + script};
    for (const auto& arg : args)
        argv.push_back(arg.starts_with("OUT") ? dir.path().string() + arg.substr(3) : arg);
    if (runProgram(argv) != 0)
        throw std::runtime_error(script + " failed");
    return readFile(dir / output);
}

} // namespace

const std::string& smallWhisperModel()
{
    static const std::string bytes =
        made("make_whisper_model.py", {"OUT/ggml-model.bin", "--state", "4", "--heads", "1"}, "ggml-model.bin");
    return bytes;
}

const std::string& smallTorchScriptModule()
{
    static const std::string bytes = made("make_test_models.py", {"affine", "OUT"}, "Affine.mlpackage/model.pt");
    return bytes;
}

} // namespace ostrel::test
