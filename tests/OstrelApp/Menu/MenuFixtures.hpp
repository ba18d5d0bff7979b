// Session folders and model packs written by the menu's tests.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <vector>

namespace ostrel {
class AppStrings;
struct MenuCallbacks;
}

namespace ostrel::test {

// The application's own tables from the source tree.
AppStrings bundledAppStrings(const char* language = "en");

// 05.03.2024 at hh:mm UTC.
std::chrono::system_clock::time_point march5(int hour, int minute);

struct SessionSpec {
    std::string name;
    std::chrono::system_clock::time_point createdAt = {};
    SessionKind kind = SessionKind::recorded;
    std::optional<std::string> appId = std::nullopt;
    std::int64_t durationSeconds = 0;
    SessionMeta::Transcript::Status status = SessionMeta::Transcript::Status::pending;
    std::optional<std::int64_t> speakers = std::nullopt;
    bool viewed = false;
    std::optional<std::string> externalPath = std::nullopt;
};

SessionMeta metaFor(const SessionSpec& spec);
// root/name with its meta.json (mode 0700 folder, as the library keeps them).
std::filesystem::path writeSession(const std::filesystem::path& root, const SessionSpec& spec);
// Every marker of the engine's pack under the models root.
void writeModelPack(const std::filesystem::path& modelsRoot, EngineKind engine);
// Sets every item's callback but the import's two to append a line to
// `calls`: "context", "language CODE", "reveal FOLDER", "copy FOLDER", "open
// FOLDER", "external FOLDER", "again FOLDER", "download ENGINE", "engine
// FOLDER ENGINE", "folder", "settings", "help", "quit", "yes", "no", "grant",
// "update".
void recordCalls(MenuCallbacks& callbacks, std::vector<std::string>& calls);

} // namespace ostrel::test
