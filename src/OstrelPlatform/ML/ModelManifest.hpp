// The "Manifest.json" of a model package: which TorchScript file inside the
// package folder holds the model, and the names, shapes and element types of
// its inputs (in the order forward takes them) and outputs. Packages are
// downloaded data, so everything is checked before use.
#pragma once

#include "OstrelPlatform/ML/MultiArray.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ml {

struct TensorSpec {
    std::string name;
    std::vector<std::int64_t> shape; // -1: any size
    ElementType type = ElementType::float32;
    bool operator==(const TensorSpec&) const = default;
    bool accepts(const MultiArray& array) const;
};

struct ModelManifest {
    static constexpr std::string_view fileName = "Manifest.json";
    static constexpr std::string_view torchScriptFormat = "torchscript";
    // The lite interpreter's bytecode: loads without compiling the module's
    // code, which takes seconds for a large frozen module. Compiled folders use it.
    static constexpr std::string_view liteFormat = "torchscript-lite";
    static constexpr int formatVersion = 1;

    std::string format{torchScriptFormat};
    int version = formatVersion;
    std::string model; // a plain file name inside the package folder
    std::vector<TensorSpec> inputs;
    std::vector<TensorSpec> outputs;

    bool operator==(const ModelManifest&) const = default;

    // Throws std::runtime_error naming what is wrong: bad JSON, unknown format
    // or version, a model name that is not a plain file name, a bad type or shape.
    static ModelManifest parse(std::string_view json);
    static ModelManifest read(const std::filesystem::path& packageDir);
    std::string toJSON() const;

    const TensorSpec* input(std::string_view name) const;
    const TensorSpec* output(std::string_view name) const;
};

} // namespace ostrel::ml
