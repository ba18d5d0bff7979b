// What the tray item shows, shared by every part of the app that reports
// progress. Two values are equal when they have the same case and equal payloads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct AppStatus {
    enum class Case {
        recording,
        transcribing,
        queued,
        error,
        idle,
        preRoll,
        windDown,
        waitingForMemory,
        waitingForService,
    };

    Case kind = Case::idle;
    // recording
    std::chrono::system_clock::time_point startedAt{};
    std::string recordingKind;
    // transcribing
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::string file;
    std::int64_t percent = 0;
    // queued; waitingForService: the sessions that wait for the service
    std::int64_t count = 0;
    // error
    std::string message;

    static AppStatus recording(std::chrono::system_clock::time_point startedAt, std::string kind);
    static AppStatus transcribing(std::int64_t done, std::int64_t total, std::string file, std::int64_t percent);
    static AppStatus queued(std::int64_t count);
    static AppStatus error(std::string message);
    static AppStatus idle() { return {}; }
    static AppStatus preRoll() { return withCase(Case::preRoll); }
    static AppStatus windDown() { return withCase(Case::windDown); }
    static AppStatus waitingForMemory() { return withCase(Case::waitingForMemory); }
    static AppStatus waitingForService(std::int64_t count);

    bool operator==(const AppStatus& other) const;

    // The command lines' status text: idle, preRoll, windDown, waitingForMemory,
    // queued:N, waitingForService:N, error:MESSAGE, transcribing:DONE/TOTAL:PERCENT:FILE,
    // recording:ELAPSED_SECONDS:KIND. The text comes last and may hold ':'.
    // A recording's elapsed time is counted from now.
    std::string spec(std::chrono::system_clock::time_point now) const;
    static std::optional<AppStatus> fromSpec(std::string_view spec, std::chrono::system_clock::time_point now);

    static std::string_view caseName(Case kind);

private:
    static AppStatus withCase(Case kind)
    {
        AppStatus status;
        status.kind = kind;
        return status;
    }
};

} // namespace ostrel
