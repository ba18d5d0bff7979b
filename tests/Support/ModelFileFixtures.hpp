// Model files made at test time by the project's scripts (Debian's Python
// with numpy and torch), as bytes, each made once a process: a small
// whisper.cpp model and a TorchScript module as a package holds it.
#pragma once

#include <string>

namespace ostrel::test {

// A ggml-model.bin whisper.cpp loads (random weights, width 4), about 1 MB.
const std::string& smallWhisperModel();
// A package's model.pt: a TorchScript module, a zip archive as PyTorch writes it.
const std::string& smallTorchScriptModule();

} // namespace ostrel::test
