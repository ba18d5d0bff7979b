/*
 * Checks a whisper.cpp ggml model file before it is loaded by streaming through it once. It reads
 * the header hyper-parameters, the mel filter table and the vocabulary, then each tensor header.
 * The name, shape and type of each tensor are compared with a table derived from the
 * hyper-parameters, and its data is skipped by a computed byte length. Reader keeps its own
 * position, and each string read and skip is bounded by the file size. Any mismatch throws
 * std::runtime_error through fail, with the prefix "invalid whisper model: "; success returns the
 * hyper-parameters.
 */
#include "OstrelCore/Models/GgmlWhisperModelCheck.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace ostrel::GgmlWhisperModelCheck {
namespace {

constexpr uint32_t ggmlMagic = 0x67676d6c; // "ggml"

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error("invalid whisper model: " + why); }

class Reader {
public:
    explicit Reader(const std::filesystem::path& file) : in_(file, std::ios::binary)
    {
        if (!in_)
            fail("cannot open " + file.string());
        // The size is taken by seeking to the end, then the stream goes back to the start.
        in_.seekg(0, std::ios::end);
        size_ = uint64_t(in_.tellg());
        in_.seekg(0);
    }
    template <typename T> T read()
    {
        T value{};
        // The raw bytes are copied in the machine's byte order. A short read fails the stream and
        // throws "truncated file".
        in_.read(reinterpret_cast<char*>(&value), sizeof(T));
        if (!in_)
            fail("truncated file");
        position_ += sizeof(T);
        return value;
    }
    std::string readString(uint32_t length)
    {
        // The length is checked against what is left before allocating, so a corrupt length cannot
        // make a string longer than the file.
        if (length > remaining())
            fail("truncated file");
        std::string s(length, '\0');
        in_.read(s.data(), length);
        if (!in_)
            fail("truncated file");
        position_ += length;
        return s;
    }
    void skip(uint64_t bytes)
    {
        // The bounds check comes first, so a skip never moves past the end of the file.
        if (bytes > remaining())
            fail("tensor data runs past the end of the file");
        position_ += bytes;
        // A seek drops the stream's buffer: short skips (vocabulary words,
        // some fifty thousand of them) read through it instead.
        if (bytes <= smallSkip)
            in_.ignore(std::streamsize(bytes));
        else
            in_.seekg(std::streamoff(position_));
        if (!in_)
            fail("truncated file");
    }
    // position_ advances only after a successful read or a bounds-checked skip.
    uint64_t remaining() const { return size_ - position_; }
    bool atEnd() const { return remaining() == 0; }

private:
    static constexpr uint64_t smallSkip = 64 * 1024;
    std::ifstream in_;
    uint64_t size_ = 0;
    uint64_t position_ = 0; // kept here: tellg asks the system every time
};

// Bytes per block and elements per block of the tensor types whisper.cpp
// files use (ggml's type numbers).
struct TypeInfo {
    uint64_t blockBytes;
    uint64_t blockElements;
};
const std::map<int32_t, TypeInfo> tensorTypes = {
    {0, {4, 1}},   // f32
    {1, {2, 1}},   // f16
    {2, {18, 32}}, // q4_0
    {3, {20, 32}}, // q4_1
    {6, {22, 32}}, // q5_0
    {7, {24, 32}}, // q5_1
    {8, {34, 32}}, // q8_0
};

using Shape = std::vector<int64_t>; // ggml order: ne[0] first

constexpr int32_t typeF32 = 0;
constexpr int32_t typeF16 = 1;

// The tensor type whisper.cpp gives the big matrices for a file type (ggml's
// ggml_ftype_to_ggml_type): f16, q4_0, q4_1, q8_0, q5_0, q5_1. All-f32 files
// are left out: whisper.cpp then makes f32 convolution weights, and this
// ggml's im2col runs only f16 ones (it aborts the process).
const std::map<int32_t, int32_t> weightTypeOfFile = {{1, 1}, {2, 2}, {3, 3}, {7, 8}, {8, 6}, {9, 7}};

// Fixed by whisper.cpp itself: a 30 s window of 3000 mel frames (1500 after
// the strided convolution), a 448-token text context, 80 or 128 mel bands
// and 201 frequency bins (N_FFT 400) in the filter table.
constexpr int32_t audioContext = 1500;
constexpr int32_t textContext = 448;
constexpr int32_t frequencyBins = 201;

struct Expected {
    Shape shape;
    int32_t type;
};

// The pattern is formatted with the layer number: "encoder.blocks.%d." and 3 give
// "encoder.blocks.3.".
std::string layerName(const char* pattern, int layer)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), pattern, layer);
    return buffer;
}

// Shapes from the hyper-parameters; types as whisper.cpp allocates them: f32
// for biases, norms and positional embeddings, f16 for the convolutions, the
// file's weight type for the matrices.
std::map<std::string, Expected> expectedTensors(const Hyperparameters& h, int32_t weightType)
{
    std::map<std::string, Shape> t;
    // The first entry of each shape is ggml's ne[0], the row length. With a = 512, mlp.0.weight is
    // {512, 2048}.
    const int64_t a = h.nAudioState, s = h.nTextState;
    t["encoder.positional_embedding"] = {a, h.nAudioCtx};
    // Kernel width 3, with nMels input channels for conv1 and a channels for conv2.
    t["encoder.conv1.weight"] = {3, h.nMels, a};
    t["encoder.conv1.bias"] = {1, a};
    t["encoder.conv2.weight"] = {3, a, a};
    t["encoder.conv2.bias"] = {1, a};
    t["encoder.ln_post.weight"] = {a};
    t["encoder.ln_post.bias"] = {a};
    // These names form the complete set of allowed tensors; any other name in the file fails as
    // unknown.
    for (int i = 0; i < h.nAudioLayer; ++i) {
        const std::string p = layerName("encoder.blocks.%d.", i);
        t[p + "mlp_ln.weight"] = {a};
        t[p + "mlp_ln.bias"] = {a};
        t[p + "mlp.0.weight"] = {a, 4 * a};
        t[p + "mlp.0.bias"] = {4 * a};
        t[p + "mlp.2.weight"] = {4 * a, a};
        t[p + "mlp.2.bias"] = {a};
        t[p + "attn_ln.weight"] = {a};
        t[p + "attn_ln.bias"] = {a};
        t[p + "attn.query.weight"] = {a, a};
        t[p + "attn.query.bias"] = {a};
        t[p + "attn.key.weight"] = {a, a};
        // There is no entry for a key bias, so a file that carries one fails as an unknown tensor.
        t[p + "attn.value.weight"] = {a, a};
        t[p + "attn.value.bias"] = {a};
        t[p + "attn.out.weight"] = {a, a};
        t[p + "attn.out.bias"] = {a};
    }
    t["decoder.positional_embedding"] = {s, h.nTextCtx};
    t["decoder.token_embedding.weight"] = {s, h.nVocab};
    t["decoder.ln.weight"] = {s};
    t["decoder.ln.bias"] = {s};
    for (int i = 0; i < h.nTextLayer; ++i) {
        const std::string p = layerName("decoder.blocks.%d.", i);
        t[p + "mlp_ln.weight"] = {s};
        t[p + "mlp_ln.bias"] = {s};
        t[p + "mlp.0.weight"] = {s, 4 * s};
        t[p + "mlp.0.bias"] = {4 * s};
        t[p + "mlp.2.weight"] = {4 * s, s};
        t[p + "mlp.2.bias"] = {s};
        // Self- and cross-attention share one layout, giving names such as
        // decoder.blocks.0.cross_attn.query.weight and decoder.blocks.0.cross_attn_ln.weight.
        for (const char* attn : {"attn", "cross_attn"}) {
            const std::string q = p + attn;
            t[q + "_ln.weight"] = {s};
            t[q + "_ln.bias"] = {s};
            t[q + ".query.weight"] = {s, s};
            t[q + ".query.bias"] = {s};
            t[q + ".key.weight"] = {s, s};
            t[q + ".value.weight"] = {s, s};
            t[q + ".value.bias"] = {s};
            t[q + ".out.weight"] = {s, s};
            t[q + ".out.bias"] = {s};
        }
    }
    std::map<std::string, Expected> typed;
    for (auto& [name, shape] : t) {
        int32_t type = weightType;
        // The tests run in order. "ln.weight" covers mlp_ln, attn_ln, cross_attn_ln and
        // decoder.ln. Convolution biases match ".bias" first and are f32, so only the convolution
        // weights end up f16.
        if (name.ends_with(".bias") || name.ends_with("positional_embedding") || name.ends_with("ln.weight")
            || name.ends_with("ln_post.weight"))
            type = typeF32;
        else if (name.starts_with("encoder.conv"))
            type = typeF16;
        typed.emplace(name, Expected{std::move(shape), type});
    }
    return typed;
}

bool sameElements(const Shape& expected, const std::vector<int64_t>& got)
{
    // ggml pads missing trailing dimensions with 1.
    for (size_t i = 0; i < 4; ++i) {
        // Shapes shorter than four dimensions are padded with 1 on both sides, so {a} matches a
        // file's {a, 1}.
        const int64_t e = i < expected.size() ? expected[i] : 1;
        const int64_t g = i < got.size() ? got[i] : 1;
        if (e != g)
            return false;
    }
    return true;
}

} // namespace

Hyperparameters validate(const std::filesystem::path& file)
{
    Reader r(file);
    if (r.read<uint32_t>() != ggmlMagic)
        fail("bad magic");
    Hyperparameters h;
    // Eleven int32 fields, read in exactly this order.
    for (int32_t* field : {&h.nVocab, &h.nAudioCtx, &h.nAudioState, &h.nAudioHead, &h.nAudioLayer, &h.nTextCtx,
                           &h.nTextState, &h.nTextHead, &h.nTextLayer, &h.nMels, &h.ftype})
        *field = r.read<int32_t>();
    // Generous bounds around every published model; anything outside is garbage.
    auto inRange = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    if (!inRange(h.nVocab, 51864, 52000) || !inRange(h.nAudioCtx, 1, 4096) || !inRange(h.nAudioState, 1, 8192)
        || !inRange(h.nAudioHead, 1, 128) || !inRange(h.nAudioLayer, 1, 128) || !inRange(h.nTextCtx, 1, 4096)
        || !inRange(h.nTextState, 1, 8192) || !inRange(h.nTextHead, 1, 128) || !inRange(h.nTextLayer, 1, 128)
        || !inRange(h.nMels, 1, 256))
        fail("implausible hyper-parameters");
    if (h.nAudioState != h.nTextState)
        fail("audio and text widths differ");
    if (h.nAudioState % h.nAudioHead != 0 || h.nTextState % h.nTextHead != 0)
        fail("width not divisible by the head count");
    if (h.nAudioCtx != audioContext || h.nTextCtx != textContext)
        fail("context sizes other than whisper.cpp's 1500 and 448");
    if (h.nMels != 80 && h.nMels != 128)
        fail("a mel band count other than 80 or 128");
    // The quantisation version lives in the thousands.
    const auto weightType = h.ftype < 0 ? weightTypeOfFile.end() : weightTypeOfFile.find(h.ftype % 1000);
    if (weightType == weightTypeOfFile.end())
        fail("unsupported weight type " + std::to_string(h.ftype));

    const int32_t nMel = r.read<int32_t>();
    const int32_t nFft = r.read<int32_t>();
    if (nMel != h.nMels || nFft != frequencyBins)
        fail("bad mel filter table");
    // With 80 bands the table is 80 × 201 × 4 = 64,320 bytes, short enough to be skipped by
    // reading through.
    r.skip(uint64_t(nMel) * uint64_t(nFft) * sizeof(float));

    const int32_t nWords = r.read<int32_t>();
    if (!inRange(nWords, 1, h.nVocab))
        fail("bad vocabulary size");
    bool hasSpace = false;
    for (int32_t i = 0; i < nWords; ++i) {
        const uint32_t length = r.read<uint32_t>();
        if (length > 1024)
            fail("implausible vocabulary entry");
        // Only one-byte entries are read; at least one of them must be a single space.
        if (length == 1)
            hasSpace = hasSpace || r.readString(1) == " ";
        else
            r.skip(length);
    }
    if (!hasSpace)
        fail("vocabulary lacks the blank token");

    const auto expected = expectedTensors(h, weightType->second);
    std::set<std::string> seen;
    // Tensors must end exactly at the end of the file. A partial header at the end throws
    // "truncated file".
    while (!r.atEnd()) {
        const int32_t nDims = r.read<int32_t>();
        const int32_t nameLength = r.read<int32_t>();
        const int32_t type = r.read<int32_t>();
        // The header is checked before any dimension or name is read.
        if (!inRange(nDims, 1, 4) || !inRange(nameLength, 1, 256))
            fail("bad tensor header");
        std::vector<int64_t> ne;
        uint64_t elements = 1;
        for (int32_t i = 0; i < nDims; ++i) {
            const int32_t n = r.read<int32_t>();
            if (n < 1)
                fail("bad tensor dimension");
            ne.push_back(n);
            elements *= uint64_t(n);
        }
        const std::string name = r.readString(uint32_t(nameLength));
        // Each name must be expected and must appear only once.
        auto it = expected.find(name);
        if (it == expected.end())
            fail("unknown tensor " + name);
        if (!seen.insert(name).second)
            fail("tensor " + name + " appears twice");
        if (!sameElements(it->second.shape, ne))
            fail("tensor " + name + " has the wrong shape");
        // whisper.cpp reads the bytes of the type it expects, whatever the file says.
        if (type != it->second.type)
            fail("tensor " + name + " has type " + std::to_string(type) + ", whisper.cpp runs it only as type "
                 + std::to_string(it->second.type));
        auto info = tensorTypes.find(type);
        if (info == tensorTypes.end())
            fail("tensor " + name + " has an unknown type");
        // Both the total element count and the row length must be whole blocks. For q4_0 a
        // 384-element row holds 12 blocks, while a 100-element row fails.
        if (elements % info->second.blockElements != 0 || uint64_t(ne[0]) % info->second.blockElements != 0)
            fail("tensor " + name + " does not fit its type's blocks");
        // Blocks times block bytes. A 384 × 384 q8_0 matrix has 147,456 / 32 = 4,608 blocks × 34 =
        // 156,672 bytes.
        r.skip(elements / info->second.blockElements * info->second.blockBytes);
    }
    // Every seen name is unique and expected, so equal counts mean every tensor is present.
    // Otherwise the message gives the number missing.
    if (seen.size() != expected.size())
        fail("missing tensors (" + std::to_string(expected.size() - seen.size()) + ")");
    return h;
}

} // namespace ostrel::GgmlWhisperModelCheck
