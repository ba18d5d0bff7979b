// A loaded model of the machine-learning runtime (TorchScript on libtorch):
// called with named input arrays, answering with named output arrays. Also
// "compiles" a package: loads it, freezes it and saves the optimised module,
// which is what the compiled-model cache stores. predict may run on several
// threads at once (each call has its own inputs and outputs).
#pragma once

#include "OstrelPlatform/ML/ModelManifest.hpp"
#include "OstrelPlatform/ML/MultiArray.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::ml {

// Any failure of the runtime itself (loading, compiling, predicting).
class MLError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MLModel {
public:
    using Inputs = std::vector<std::pair<std::string_view, const MultiArray*>>;
    using Outputs = std::map<std::string, MultiArray, std::less<>>;

    // dir holds a "Manifest.json" and the TorchScript file it names (a package
    // or a compiled folder).
    static std::unique_ptr<MLModel> load(const std::filesystem::path& dir);

    // Loads the package, freezes it and saves the result with its manifest
    // into a new folder inside scratchDir; returns that folder.
    static std::filesystem::path compile(const std::filesystem::path& packageDir,
        const std::filesystem::path& scratchDir);

    ~MLModel();

    // Every input of the manifest must be given with its type and shape. The
    // model's forward returns a dictionary of tensors; each becomes an output.
    Outputs predict(const Inputs& inputs);

    const ModelManifest& manifest() const;

private:
    struct Impl;
    explicit MLModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrel::ml
