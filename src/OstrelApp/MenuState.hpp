// What the tray item and its menu show, as MenuBarController holds it: the
// status, the question asked in place of the context item, language, recent
// sessions, the offers (missing model, update), the active model, and which
// engines' model packs are installed. The menu's builder reads it and
// nothing else.
#pragma once

#include "OstrelApp/AppStatus.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The question the menu asks in place of its context item when notifications
// cannot be shown.
enum class MenuPrompt { none, recordCall, stopRecording, grantPermissions };
std::string_view menuPromptName(MenuPrompt prompt);
std::optional<MenuPrompt> menuPromptFromName(std::string_view name);

// What this run does with a session that has no transcript yet: a job
// holds it (or the launch's pass will reach it), it waits for the
// transcription service to answer, or nothing does (the next start sends it).
enum class SessionWork { transcribing, waitingForService, none };

// One recent session as the menu shows it.
struct RecentRow {
    std::filesystem::path folder;
    std::chrono::system_clock::time_point date;
    std::string kind;
    std::int64_t durationMinutes = 0;
    std::optional<std::int64_t> speakers;
    bool viewed = false;
    bool pending = false;
    // Failed because its file stopped the transcription service.
    bool stoppedService = false;
    // Failed because the user cancelled its transcription.
    bool cancelled = false;
    // Failed for any other reason.
    bool failed = false;
    // For a pending session: what this run does with it, as the menu's
    // owner tells at each build (unknown: transcribing).
    SessionWork work = SessionWork::transcribing;
    bool operator==(const RecentRow&) const = default;
};

// The engines whose model packs were present at the last look (the owner
// looks again when packs come or go, not at each build).
struct InstalledPacks {
    bool gigaam = false;
    bool whisper = false;
    bool has(EngineKind engine) const { return engine == EngineKind::gigaam ? gigaam : whisper; }
    bool operator==(const InstalledPacks&) const = default;
};

struct MenuState {
    AppStatus status;
    std::string language = "ru";
    std::vector<RecentRow> recent;
    MenuPrompt prompt = MenuPrompt::none;
    std::optional<std::string> updateVersion;
    std::optional<std::string> missingModelEngine;
    std::string activeModel;
    InstalledPacks packs;
};

} // namespace ostrel
