/*
 * Maps the engine and auxiliary models to catalogue rows and answers, from the file system alone,
 * whether a pack's folder holds every marker and how many bytes it takes. Each public query looks
 * up its row through spec, joins the row's folder to the given root and passes it to absent or
 * directorySize, so callers may pass any root, not only modelsRoot().
 */
#include "OstrelCore/Models/ModelCatalog.hpp"

#include "OstrelCore/Storage/Paths.hpp"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ostrel {

std::string_view AuxModels::rawValue(AuxModel model)
{
    switch (model) {
    case AuxModel::ruNER:
        return "ruNER";
    }
    // Reached only for a value outside the enum's cases, which gets the sole known name.
    return "ruNER";
}

std::optional<AuxModel> AuxModels::fromRawValue(std::string_view raw)
{
    if (raw == "ruNER")
        return AuxModel::ruNER;
    return std::nullopt;
}

namespace ModelCatalog {
namespace {

// Markers come back in the row's order; a marker whose existence check fails with an error counts
// as absent, because fs::exists returns false then.
std::vector<std::string> absent(const ModelSpec& row, const fs::path& root)
{
    const fs::path dir = root / row.dirName;
    std::vector<std::string> out;
    for (const auto& marker : row.markers) {
        std::error_code ec;
        if (!fs::exists(dir / marker, ec))
            out.push_back(marker);
    }
    return out;
}

std::optional<int64_t> directorySize(const fs::path& dir)
{
    std::error_code ec;
    // Entries that refuse permission are skipped instead of ending the walk; a root that cannot be
    // opened gives nothing.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return std::nullopt;
    int64_t sum = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // An error midway stops the walk and keeps whatever was summed so far.
        if (ec)
            break;
        if (it->path().filename().string().starts_with(".")) {
            // Turning off recursion as well leaves out everything beneath a hidden folder, not
            // only the folder's own entry.
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        // lstat does not follow links, so a symbolic link fails S_ISREG and neither it nor its
        // target is counted; a file whose lstat fails is skipped.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        sum += int64_t(st.st_blocks) * 512; // allocated, not logical, size
    }
    // An empty pack, or one whose files hold no allocated blocks, gives nothing, so a shown size
    // is never 0.
    if (sum > 0)
        return sum;
    return std::nullopt;
}

} // namespace

fs::path modelsRoot() { return Paths::modelsDir(); }

ModelSpec spec(EngineKind engine)
{
    switch (engine) {
    case EngineKind::gigaam:
        return {"vendrix/speech-ru-pack",
                "speech-ru-pack",
                {"tokens.json", "GigaAMv3Encoder.mlpackage/Manifest.json", "GigaAMv3DecoderStep.mlpackage/Manifest.json",
                 "GigaAMv3JointStep.mlpackage/Manifest.json"},
                430'000'000};
    case EngineKind::whisper:
        // The Whisper component reads a whisper.cpp model file: without it the pack is not installed.
        return {"vendrix/speech-multi-pack",
                "speech-multi-pack",
                {"tokenizer.json", "tokenizer_config.json", "ggml-model.bin"},
                1'300'000'000};
    }
    // Like rawValue, an out-of-range engine value falls back to the whisper row so that the
    // function always returns a row; spec(AuxModel) below does the same.
    return spec(EngineKind::whisper);
}

ModelSpec spec(AuxModel model)
{
    switch (model) {
    case AuxModel::ruNER:
        return {"vendrix/entity-ru-pack",
                "entity-ru-pack",
                {"vocab.txt", "config.json", "NERCollection3.mlpackage/Manifest.json"},
                360'000'000};
    }
    return spec(AuxModel::ruNER);
}

fs::path modelDir(EngineKind engine, const fs::path& root) { return root / spec(engine).dirName; }
fs::path modelDir(AuxModel model, const fs::path& root) { return root / spec(model).dirName; }

bool isPresent(EngineKind engine, const fs::path& root) { return absent(spec(engine), root).empty(); }
bool isPresent(AuxModel model, const fs::path& root) { return absent(spec(model), root).empty(); }
std::vector<std::string> missingMarkers(EngineKind engine, const fs::path& root) { return absent(spec(engine), root); }
std::vector<std::string> missingMarkers(AuxModel model, const fs::path& root) { return absent(spec(model), root); }

std::optional<int64_t> onDiskBytes(EngineKind engine, const fs::path& root) { return directorySize(modelDir(engine, root)); }
std::optional<int64_t> onDiskBytes(AuxModel model, const fs::path& root) { return directorySize(modelDir(model, root)); }

} // namespace ModelCatalog
} // namespace ostrel
