/*
 * Reads, checks and writes a model package's manifest with nlohmann::json. read loads the file
 * with a size cap and hands the text to parse. parse reads each field, and readSpecs and integer
 * check the tensor lists and numbers; every JSON error becomes the single std::runtime_error that
 * fail throws. The format, version and model file name are checked only after all fields have been
 * read. toJSON writes the same keys back, and input and output look a tensor up by name.
 */
#include "OstrelPlatform/ML/ModelManifest.hpp"

#include "OstrelCore/Storage/FileIO.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

namespace ostrel::ml {
namespace {

using nlohmann::json;

// Passed to FileIO::readBounded as the most bytes read: 16 << 20, or 16 MiB.
constexpr std::uint64_t maxFileBytes = 16 << 20; // a manifest is a few kilobytes

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("model manifest: " + what);
}

// A whole number in [low, high]: a fraction or a value out of range is refused,
// never rounded or wrapped.
std::int64_t integer(const json& value, std::int64_t low, std::int64_t high, const std::string& what)
{
    // nlohmann stores a non-negative JSON integer as unsigned, so it is compared with high before
    // the cast, and a value past the int64 range is refused instead of wrapped. A negative high
    // admits no unsigned value. A fraction takes neither branch and fails.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (high >= 0 && n <= std::uint64_t(high) && std::int64_t(n) >= low)
            return std::int64_t(n);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= low && n <= high)
            return n;
    }
    fail(what + " is not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
}

std::vector<TensorSpec> readSpecs(const json& list, const char* key)
{
    if (!list.is_array())
        fail(std::string("\"") + key + "\" is not a list");
    std::vector<TensorSpec> specs;
    for (const auto& item : list) {
        TensorSpec spec;
        // A missing key or wrong JSON type throws json::exception here, which parse turns into
        // fail's message. Duplicate names are not refused; input and output then find the first.
        spec.name = item.at("name").get<std::string>();
        if (spec.name.empty())
            fail("a tensor without a name");
        const auto type = elementTypeNamed(item.at("type").get<std::string>());
        if (!type)
            fail("tensor \"" + spec.name + "\" has an unknown element type");
        spec.type = *type;
        const json& shape = item.at("shape");
        if (!shape.is_array())
            fail("tensor \"" + spec.name + "\" has a bad shape");
        // A dimension below -1 is refused, and 0 is allowed.
        for (const auto& d : shape) // -1: any size
            spec.shape.push_back(
                integer(d, -1, std::numeric_limits<std::int64_t>::max(), "a dimension of tensor \"" + spec.name + "\""));
        specs.push_back(std::move(spec));
    }
    return specs;
}

json writeSpecs(const std::vector<TensorSpec>& specs)
{
    json list = json::array();
    for (const auto& s : specs)
        list.push_back({{"name", s.name}, {"shape", s.shape}, {"type", elementTypeName(s.type)}});
    return list;
}

} // namespace

// Type and rank must match exactly, and each fixed dimension must equal the array's. For example,
// shape {1, -1, 80} accepts {1, 250, 80} but refuses {2, 250, 80} and {1, 250}.
bool TensorSpec::accepts(const MultiArray& array) const
{
    if (array.type() != type || array.shape().size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] != -1 && shape[i] != array.shape()[i])
            return false;
    return true;
}

ModelManifest ModelManifest::parse(std::string_view text)
{
    ModelManifest manifest;
    // Only json::exception is caught and reworded; fail's own errors from readSpecs pass through
    // as they are.
    try {
        const json doc = json::parse(text);
        manifest.format = doc.at("format").get<std::string>();
        manifest.version = int(integer(doc.at("formatVersion"), 0, std::numeric_limits<int>::max(), "formatVersion"));
        manifest.model = doc.at("model").get<std::string>();
        manifest.inputs = readSpecs(doc.at("inputs"), "inputs");
        manifest.outputs = readSpecs(doc.at("outputs"), "outputs");
    } catch (const json::exception& e) {
        fail(e.what());
    }
    if (manifest.format != torchScriptFormat && manifest.format != liteFormat)
        fail("unknown format \"" + manifest.format + "\"");
    if (manifest.version != formatVersion)
        fail("unsupported format version " + std::to_string(manifest.version));
    // The model must stay inside its package folder.
    const std::filesystem::path model(manifest.model);
    // Only a bare file name passes. "model.pt" is kept, while "sub/model.pt", "/model.pt", ".",
    // ".." and a name holding a NUL are refused, so packageDir / model stays inside the folder.
    if (manifest.model.empty() || model.has_parent_path() || model.is_absolute() || manifest.model == "."
        || manifest.model == ".." || manifest.model.find('\0') != std::string::npos)
        fail("model \"" + manifest.model + "\" is not a file name inside the package");
    return manifest;
}

ModelManifest ModelManifest::read(const std::filesystem::path& packageDir)
{
    // An empty result becomes a fail naming the full path.
    const auto text = FileIO::readBounded(packageDir / fileName, maxFileBytes);
    if (!text)
        fail("cannot read " + (packageDir / fileName).string());
    return parse(*text);
}

// parse reads the output back as an equal manifest.
std::string ModelManifest::toJSON() const
{
    const json doc{{"format", format}, {"formatVersion", version}, {"model", model},
        {"inputs", writeSpecs(inputs)}, {"outputs", writeSpecs(outputs)}};
    return doc.dump(2);
}

namespace {

// Searches in list order and returns nullptr when no spec has the name.
const TensorSpec* named(const std::vector<TensorSpec>& specs, std::string_view name)
{
    for (const auto& spec : specs)
        if (spec.name == name)
            return &spec;
    return nullptr;
}

} // namespace

const TensorSpec* ModelManifest::input(std::string_view name) const
{
    return named(inputs, name);
}

const TensorSpec* ModelManifest::output(std::string_view name) const
{
    return named(outputs, name);
}

} // namespace ostrel::ml
