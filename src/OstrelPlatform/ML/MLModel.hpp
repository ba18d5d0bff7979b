// A loaded model of the machine-learning runtime (TorchScript on libtorch):
// called with named input arrays, answering with named output arrays. Also
// "compiles" a package: loads it, converts it to a compute precision, freezes
// it and saves it for the runtime's lite interpreter (quick to load) with a
// record of the precision, which is what the compiled-model cache stores. predict may run on several threads at
// once (each call has its own inputs and outputs).
#pragma once

#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "OstrelPlatform/ML/ModelManifest.hpp"
#include "OstrelPlatform/ML/MultiArray.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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

    // Inputs shaped and filled as real predictions' are, by input name: what
    // the trial prediction of a reduced-precision compile runs on. An input
    // not given is zeros of its manifest shape (any size as 1).
    using Example = std::vector<std::pair<std::string, MultiArray>>;

    // Loads the package, converts it to `precision`, freezes it and saves the
    // result in the lite format with its manifest and "Compiled.json" into a new folder inside
    // scratchDir; returns that folder. A reduced precision is kept only when
    // the runtime has kernels for it and the saved module, loaded as it will
    // be, answers one prediction on the example; otherwise the module is
    // compiled in float32, logged with the reason (the record keeps both what
    // was asked for and what the module computes in).
    static std::filesystem::path compile(const std::filesystem::path& packageDir,
        const std::filesystem::path& scratchDir, ComputePrecision precision, const Example& example = {});

    static constexpr std::string_view compiledRecordFile = "Compiled.json";
    // None when the folder has no record; throws when it has a damaged one.
    static std::optional<CompiledRecord> readCompiledRecord(const std::filesystem::path& dir);

    ~MLModel();

    // Every input of the manifest must be given with its type and shape. The
    // model's forward returns a dictionary of tensors; each becomes an output.
    Outputs predict(const Inputs& inputs);

    const ModelManifest& manifest() const;
    // What the module computes in (float32 for a package loaded as it is).
    ComputePrecision precision() const;

private:
    struct Impl;
    explicit MLModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrel::ml
