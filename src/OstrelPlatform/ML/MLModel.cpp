#include "OstrelPlatform/ML/MLModel.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"

#include <ATen/core/dispatch/Dispatcher.h>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/csrc/jit/mobile/import.h>
#include <torch/csrc/jit/mobile/module.h>
#include <torch/csrc/jit/serialization/export.h>
#include <torch/script.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace ostrel::ml {

namespace fs = std::filesystem;

struct MLModel::Impl {
    ModelManifest manifest;
    torch::jit::Module module; // a package
    std::optional<torch::jit::mobile::Module> lite; // a compiled folder
    ComputePrecision precision = ComputePrecision::float32;

    c10::IValue forward(std::vector<c10::IValue> arguments)
    {
        return lite ? lite->forward(std::move(arguments)) : module.forward(std::move(arguments));
    }
};

namespace {

// The runtime's own file writer loses a failed write: a small archive is
// truncated at close without a word, a large one ends the process when the
// disk fills. It is handed a writer that always takes the bytes; the first
// failure is thrown once the archive is done. The module is saved in the
// lite format, without the lite interpreter's debug information.
void saveLiteModule(const torch::jit::Module& module, const fs::path& file)
{
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    int failure = 0;
    const auto write = [&](const void* data, std::size_t size) -> std::size_t {
        if (failure == 0 && !FileIO::writeAll(fd.get(), {static_cast<const char*>(data), size}))
            failure = errno;
        return size;
    };
    torch::jit::ExportModule(module, write, {}, /*bytecode_format=*/true, /*save_mobile_debug_info=*/false);
    if (failure == 0 && ::close(fd.release()) != 0)
        failure = errno;
    if (failure != 0)
        throw std::system_error(failure, std::generic_category(), "cannot write " + file.string());
}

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

// A floating output leaves in the type its manifest names, whatever the
// module computed it in.
MultiArray toArray(torch::Tensor tensor, const TensorSpec* spec)
{
    if (spec && tensor.is_floating_point()
        && (spec->type == ElementType::float32 || spec->type == ElementType::float16))
        tensor = tensor.to(scalarType(spec->type));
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

// Every floating tensor the module holds (parameters, buffers, plain tensor
// attributes) in bfloat16; integer tensors such as lookup tables stay as they are.
void convertToBFloat16(torch::jit::Module& module)
{
    for (const auto& attribute : module.named_attributes(/*recurse=*/true))
        if (attribute.value.isTensor()) {
            auto tensor = attribute.value.toTensor();
            if (tensor.is_floating_point())
                tensor.set_data(tensor.to(torch::kBFloat16));
        }
}

// Each linear layer with constant weights becomes a dynamically quantised one:
// int8 weights scaled per output channel, activations quantised per call.
void quantizeLinears(torch::jit::Block* block, torch::jit::Graph& graph)
{
    static const auto prepack = c10::Dispatcher::singleton().findSchemaOrThrow("quantized::linear_prepack", "");
    for (auto it = block->nodes().begin(); it != block->nodes().end();) {
        torch::jit::Node* node = *it++;
        for (auto* inner : node->blocks())
            quantizeLinears(inner, graph);
        if (node->kind() != c10::Symbol::fromQualString("aten::linear"))
            continue;
        const auto weight = torch::jit::toIValue(node->input(1));
        const auto bias = torch::jit::toIValue(node->input(2));
        if (!weight || !weight->isTensor() || !bias || !(bias->isNone() || bias->isTensor()))
            continue;
        const auto w = weight->toTensor().to(torch::kFloat).contiguous();
        if (w.dim() != 2)
            continue;
        const auto scales = (w.abs().amax(1).clamp_min(1e-8) / 127.0).to(torch::kDouble);
        const auto zeros = torch::zeros({w.size(0)}, torch::kLong);
        torch::jit::Stack stack{at::quantize_per_channel(w, scales, zeros, 0, torch::kQInt8), *bias};
        prepack.callBoxed(&stack);

        torch::jit::WithInsertPoint here(node);
        torch::jit::Value* packed = graph.insertConstant(stack.at(0));
        // Activations in 7 bits, as fbgemm's default asks, so no CPU's 16-bit
        // accumulation can saturate.
        torch::jit::Value* out = graph.insert(c10::Symbol::fromQualString("quantized::linear_dynamic"),
            {node->input(0), packed, graph.insertConstant(true)});
        node->output()->replaceAllUsesWith(out);
        node->destroy();
    }
}

torch::jit::Module frozenIn(const fs::path& file, ComputePrecision precision)
{
    auto module = loadModule(file);
    if (precision == ComputePrecision::bfloat16)
        convertToBFloat16(module);
    auto frozen = torch::jit::freeze(module);
    if (precision == ComputePrecision::int8) {
        auto graph = frozen.get_method("forward").graph();
        quantizeLinears(graph->block(), *graph);
    }
    return frozen;
}

// The frozen module in the lite format with its manifest and record, in a new
// folder of scratchDir.
fs::path saveCompiled(const torch::jit::Module& frozen, ModelManifest manifest, const fs::path& packageDir,
    const fs::path& scratchDir, const CompiledRecord& record)
{
    std::string pattern = (scratchDir / (".compile-" + packageDir.stem().string() + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder in " + scratchDir.string());
    const fs::path out(pattern);
    try {
        manifest.format = ModelManifest::liteFormat;
        manifest.model = "model.pt";
        saveLiteModule(frozen, out / manifest.model);
        std::ofstream manifestFile(out / ModelManifest::fileName);
        manifestFile << manifest.toJSON();
        if (!manifestFile.flush())
            throw std::runtime_error("cannot write the compiled manifest");
        std::ofstream recordFile(out / MLModel::compiledRecordFile);
        recordFile << record.toJSON();
        if (!recordFile.flush())
            throw std::runtime_error("cannot write the compiled record");
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(out, ignored);
        throw;
    }
    return out;
}

// The trial's inputs: the example's arrays, zeros of the manifest's shapes
// (any size as 1) for the rest.
MLModel::Example trialInputs(const ModelManifest& manifest, const MLModel::Example& example)
{
    MLModel::Example inputs;
    for (const auto& spec : manifest.inputs) {
        const auto given
            = std::find_if(example.begin(), example.end(), [&](const auto& e) { return e.first == spec.name; });
        if (given != example.end()) {
            if (!spec.accepts(given->second))
                throw std::invalid_argument("the example's \"" + spec.name + "\" has the wrong type or shape");
            inputs.emplace_back(spec.name, given->second);
            continue;
        }
        std::vector<std::int64_t> shape;
        for (auto d : spec.shape)
            shape.push_back(d < 0 ? 1 : d);
        inputs.emplace_back(spec.name, MultiArray(shape, spec.type));
    }
    return inputs;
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

ComputePrecision MLModel::precision() const
{
    return impl_->precision;
}

std::optional<CompiledRecord> MLModel::readCompiledRecord(const fs::path& dir)
{
    const fs::path file = dir / compiledRecordFile;
    std::error_code ignored;
    if (!fs::exists(file, ignored))
        return std::nullopt;
    const auto text = FileIO::readBounded(file, 1 << 16);
    if (!text)
        throw MLError("cannot read " + file.string());
    try {
        return CompiledRecord::parse(*text);
    } catch (const std::exception& e) {
        throw MLError(file.string() + ": " + e.what());
    }
}

std::unique_ptr<MLModel> MLModel::load(const fs::path& dir)
{
    // Reading a module is serial work with a few parallel copies in between:
    // a team of threads would spin through all of it (three quarters of the
    // process's CPU while the full-size pack loaded) beside the diarizer and
    // the other channel. One thread here; the caller's count comes back after.
    MLRuntime::setTeamIfUnset();
    struct OneThread {
        const int before = MLRuntime::threads();
        OneThread() { MLRuntime::setThreadsForThisThread(1); }
        ~OneThread() { MLRuntime::setThreadsForThisThread(before); }
    } oneThread;
    auto impl = std::make_unique<Impl>();
    try {
        impl->manifest = ModelManifest::read(dir);
        if (const auto record = readCompiledRecord(dir))
            impl->precision = record->precision;
        const fs::path file = dir / impl->manifest.model;
        if (impl->manifest.format == ModelManifest::liteFormat)
            impl->lite = torch::jit::_load_for_mobile(file.string(), torch::kCPU);
        else
            impl->module = loadModule(file);
    } catch (const std::exception& e) {
        throw MLError(std::string("cannot load model at ") + dir.string() + ": " + e.what());
    }
    return std::unique_ptr<MLModel>(new MLModel(std::move(impl)));
}

fs::path MLModel::compile(
    const fs::path& packageDir, const fs::path& scratchDir, ComputePrecision precision, const Example& example)
{
    MLRuntime::setTeamIfUnset();
    try {
        const auto manifest = ModelManifest::read(packageDir);
        const fs::path file = packageDir / manifest.model;
        std::optional<std::string> refused;
        if (precision == ComputePrecision::bfloat16)
            if (const auto missing = MLRuntime::bfloat16KernelsMissing())
                refused = "no bfloat16 kernels on this CPU: " + *missing;
        if (!refused && precision != ComputePrecision::float32) {
            const auto inputs = trialInputs(manifest, example);
            std::optional<torch::jit::Module> frozen;
            try {
                frozen = frozenIn(file, precision);
            } catch (const std::exception& e) {
                refused = e.what();
            }
            if (frozen) {
                const fs::path out = saveCompiled(*frozen, manifest, packageDir, scratchDir, {precision, precision});
                frozen.reset();
                // One prediction as real ones run: the saved module, loaded
                // and called the same way, on inputs of their shapes.
                try {
                    Inputs given;
                    for (const auto& [name, array] : inputs)
                        given.emplace_back(name, &array);
                    load(out)->predict(given);
                    return out;
                } catch (const std::exception& e) {
                    std::error_code ignored;
                    fs::remove_all(out, ignored);
                    refused = e.what();
                }
            }
        }
        if (refused) {
            // libtorch's messages go on with a stack trace after their first line.
            refused->erase(std::min(refused->find('\n'), refused->size()));
            ostrelLog("ml: " + packageDir.filename().string() + " does not run in "
                + std::string(Precision::name(precision)) + " (" + *refused + "); compiled in float32");
        }
        return saveCompiled(frozenIn(file, ComputePrecision::float32), manifest, packageDir, scratchDir,
            {ComputePrecision::float32, precision});
    } catch (const std::exception& e) {
        throw MLError(std::string("cannot compile ") + packageDir.string() + ": " + e.what());
    }
}

MLModel::Outputs MLModel::predict(const Inputs& inputs)
{
    MLRuntime::setTeamIfUnset();
    std::vector<const MultiArray*> arrays;
    arrays.reserve(impl_->manifest.inputs.size());
    for (const auto& spec : impl_->manifest.inputs) {
        const MultiArray* array = nullptr;
        for (const auto& [name, given] : inputs)
            if (name == spec.name)
                array = given;
        if (!array)
            throw MLError("missing model input \"" + spec.name + "\"");
        if (!spec.accepts(*array))
            throw MLError("model input \"" + spec.name + "\" has the wrong type or shape");
        arrays.push_back(array);
    }
    try {
        c10::InferenceMode inference;
        std::vector<torch::jit::IValue> arguments;
        for (const MultiArray* array : arrays) {
            auto tensor = torch::from_blob(const_cast<void*>(array->data()), array->shape(),
                torch::TensorOptions().dtype(scalarType(array->type())));
            // A bfloat16 module takes its floating inputs in bfloat16 too.
            if (impl_->precision == ComputePrecision::bfloat16 && tensor.is_floating_point())
                tensor = tensor.to(torch::kBFloat16);
            arguments.emplace_back(std::move(tensor));
        }
        const auto result = impl_->forward(std::move(arguments));
        if (!result.isGenericDict())
            throw MLError("the model did not return a dictionary");
        Outputs outputs;
        for (const auto& entry : result.toGenericDict()) {
            if (!entry.key().isString() || !entry.value().isTensor())
                throw MLError("the model returned an entry that is not a named tensor");
            const auto& name = entry.key().toStringRef();
            outputs.emplace(name, toArray(entry.value().toTensor(), impl_->manifest.output(name)));
        }
        return outputs;
    } catch (const MLError&) {
        throw;
    } catch (const std::exception& e) {
        throw MLError(std::string("prediction failed: ") + e.what());
    }
}

} // namespace ostrel::ml
