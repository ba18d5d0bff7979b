#include "OstrelPlatform/ML/MLModel.hpp"

#include <torch/script.h>

#include <cstring>
#include <fstream>
#include <stdlib.h>

namespace ostrel::ml {

namespace fs = std::filesystem;

struct MLModel::Impl {
    ModelManifest manifest;
    torch::jit::Module module;
};

namespace {

c10::ScalarType scalarType(ElementType type)
{
    switch (type) {
    case ElementType::float32: return torch::kFloat;
    case ElementType::float16: return torch::kHalf;
    case ElementType::int32: return torch::kInt;
    case ElementType::int64: return torch::kLong;
    }
    return torch::kFloat;
}

MultiArray toArray(torch::Tensor tensor)
{
    ElementType type;
    switch (tensor.scalar_type()) {
    case torch::kFloat: type = ElementType::float32; break;
    case torch::kHalf: type = ElementType::float16; break;
    case torch::kInt: type = ElementType::int32; break;
    case torch::kLong: type = ElementType::int64; break;
    default:
        tensor = tensor.to(torch::kFloat);
        type = ElementType::float32;
    }
    tensor = tensor.contiguous();
    MultiArray array(tensor.sizes().vec(), type);
    std::memcpy(array.data(), tensor.data_ptr(), array.count() * elementSize(type));
    return array;
}

torch::jit::Module loadModule(const fs::path& file)
{
    auto module = torch::jit::load(file.string(), torch::kCPU);
    module.eval();
    return module;
}

} // namespace

MLModel::MLModel(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

MLModel::~MLModel() = default;

const ModelManifest& MLModel::manifest() const
{
    return impl_->manifest;
}

std::unique_ptr<MLModel> MLModel::load(const fs::path& dir)
{
    auto impl = std::make_unique<Impl>();
    try {
        impl->manifest = ModelManifest::read(dir);
        impl->module = loadModule(dir / impl->manifest.model);
    } catch (const std::exception& e) {
        throw MLError(std::string("cannot load model at ") + dir.string() + ": " + e.what());
    }
    return std::unique_ptr<MLModel>(new MLModel(std::move(impl)));
}

fs::path MLModel::compile(const fs::path& packageDir, const fs::path& scratchDir)
{
    try {
        auto manifest = ModelManifest::read(packageDir);
        auto module = loadModule(packageDir / manifest.model);
        auto frozen = torch::jit::freeze(module);

        std::string pattern = (scratchDir / (".compile-" + packageDir.stem().string() + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a folder in " + scratchDir.string());
        const fs::path out(pattern);
        try {
            manifest.model = "model.pt";
            frozen.save((out / manifest.model).string());
            std::ofstream manifestFile(out / ModelManifest::fileName);
            manifestFile << manifest.toJSON();
            if (!manifestFile.flush())
                throw std::runtime_error("cannot write the compiled manifest");
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(out, ignored);
            throw;
        }
        return out;
    } catch (const std::exception& e) {
        throw MLError(std::string("cannot compile ") + packageDir.string() + ": " + e.what());
    }
}

MLModel::Outputs MLModel::predict(const Inputs& inputs)
{
    std::vector<torch::jit::IValue> arguments;
    arguments.reserve(impl_->manifest.inputs.size());
    for (const auto& spec : impl_->manifest.inputs) {
        const MultiArray* array = nullptr;
        for (const auto& [name, given] : inputs)
            if (name == spec.name)
                array = given;
        if (!array)
            throw MLError("missing model input \"" + spec.name + "\"");
        if (!spec.accepts(*array))
            throw MLError("model input \"" + spec.name + "\" has the wrong type or shape");
        arguments.emplace_back(torch::from_blob(const_cast<void*>(array->data()), array->shape(),
            torch::TensorOptions().dtype(scalarType(array->type()))));
    }
    try {
        c10::InferenceMode inference;
        const auto result = impl_->module.forward(arguments);
        if (!result.isGenericDict())
            throw MLError("the model did not return a dictionary");
        Outputs outputs;
        for (const auto& entry : result.toGenericDict()) {
            if (!entry.key().isString() || !entry.value().isTensor())
                throw MLError("the model returned an entry that is not a named tensor");
            outputs.emplace(entry.key().toStringRef(), toArray(entry.value().toTensor()));
        }
        return outputs;
    } catch (const MLError&) {
        throw;
    } catch (const std::exception& e) {
        throw MLError(std::string("prediction failed: ") + e.what());
    }
}

} // namespace ostrel::ml
