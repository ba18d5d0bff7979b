// The model packs the system can download: one per speech engine and the
// Russian named-entity pack. The service checks and finds its models here; the
// application shows presence and size and starts downloads from these rows.
#pragma once

#include "OstrelCore/Models/ModelSpec.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class AuxModel { ruNER };

namespace AuxModels {
inline constexpr std::array<AuxModel, 1> all{AuxModel::ruNER};
std::string_view rawValue(AuxModel model);
// Exactly "ruNER"; nothing for any other text (letter case counts).
std::optional<AuxModel> fromRawValue(std::string_view raw);
} // namespace AuxModels

namespace ModelCatalog {

// Paths::modelsDir(): $XDG_DATA_HOME/ostrel/models.
std::filesystem::path modelsRoot();

ModelSpec spec(EngineKind engine);
ModelSpec spec(AuxModel model);

std::filesystem::path modelDir(EngineKind engine, const std::filesystem::path& modelsRoot);
std::filesystem::path modelDir(AuxModel model, const std::filesystem::path& modelsRoot);

// Every marker exists (a folder counts); no file is opened.
bool isPresent(EngineKind engine, const std::filesystem::path& modelsRoot);
bool isPresent(AuxModel model, const std::filesystem::path& modelsRoot);
// The markers that do not exist, in the pack's order; empty when present.
std::vector<std::string> missingMarkers(EngineKind engine, const std::filesystem::path& modelsRoot);
std::vector<std::string> missingMarkers(AuxModel model, const std::filesystem::path& modelsRoot);

// Allocated bytes of the pack's regular files, hidden entries (and everything
// inside hidden folders) left out; nothing, never 0, when the folder is
// missing, unreadable or holds no such bytes.
std::optional<int64_t> onDiskBytes(EngineKind engine, const std::filesystem::path& modelsRoot);
std::optional<int64_t> onDiskBytes(AuxModel model, const std::filesystem::path& modelsRoot);

} // namespace ModelCatalog
} // namespace ostrel
