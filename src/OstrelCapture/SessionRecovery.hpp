// Temporary session folders that outlive their recording: each one carries
// the facts finalising needs ("session.json") and an owner lock
// ("owner.lock", flock held while the owning process lives). When monitoring
// starts, every folder without a live owner is finalised into the library as
// a recorded session pending transcription and then removed; a folder with
// nothing readable in it is removed with a log line. A folder another live
// process (or this one) holds is never touched.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"
#include "OstrelCore/Storage/UniqueFd.hpp"
#include "OstrelCapture/SessionFinalizer.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class SessionRecovery {
public:
    static constexpr const char* factsFile = "session.json";
    static constexpr const char* lockFile = "owner.lock";
    static constexpr std::uint64_t maxFactsBytes = 64 * 1024;

    // What finalising an interrupted recording needs.
    struct Facts {
        std::string id;
        SessionDate createdAt{};
        std::string language;
        int64_t bitrateKbps = 0;
        int64_t minDurationSeconds = 0;
        std::filesystem::path libraryDir;
        std::optional<std::string> appId;
        std::optional<std::string> appName;
    };

    using Finalize = std::function<std::optional<std::filesystem::path>(
        const std::optional<std::filesystem::path>& mic, const std::optional<std::filesystem::path>& system,
        const std::filesystem::path& into, const SessionFinalizer::MetaInput& meta, int minDurationSeconds)>;

    struct Context {
        std::filesystem::path cachesDir;  // parent of "sessions/"
        std::filesystem::path libraryDir; // when the facts name none
        OstrelSettings settings = {};     // when the facts are unreadable
        std::string timeZoneID;           // folder names
        Finalize finalize = &SessionFinalizer::finalize;
    };

    // The folder's owner lock, taken without waiting; invalid (errno set,
    // EWOULDBLOCK when a live owner holds it) when it cannot be had.
    static UniqueFd claim(const std::filesystem::path& folder);
    // The lock for the process that just made the folder: a recovery may hold
    // it for an instant (a folder still being set up is left alone), so this
    // waits up to ownWait for it; invalid when it still cannot be had.
    static UniqueFd own(const std::filesystem::path& folder);
    static constexpr std::chrono::milliseconds ownWait{2000};
    // Written atomically (0600); throws on failure.
    static void writeFacts(const std::filesystem::path& folder, const Facts& facts);
    // Nothing when missing, too large or not a valid document.
    static std::optional<Facts> readFacts(const std::filesystem::path& folder);
    static std::string encode(const Facts& facts);
    static std::optional<Facts> decode(std::string_view text);

    // Recovers every ownerless temporary session folder; answers the library
    // folders written. Logs each decision; never throws.
    static std::vector<std::filesystem::path> recoverInterrupted(const Context& context);
};

} // namespace ostrel
