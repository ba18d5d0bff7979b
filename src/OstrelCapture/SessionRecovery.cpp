/*
 * Scans the caches' sessions folder at start-up for temporary recordings that no live process
 * owns, and finalises each one into the library. Ownership is an exclusive flock on owner.lock.
 * claim takes it without waiting, own retries briefly for the process that just made the folder,
 * and recoverInterrupted holds it while recoverOne works. Facts written through encode and read
 * back through decode supply the metadata; when they are missing, the context's settings fill in.
 * A folder is removed once it is recovered, discarded as too short, or found to hold nothing
 * readable, and is kept for the next start on any other failure.
 */
#include "OstrelCapture/SessionRecovery.hpp"

#include "OstrelCapture/AudioMixdown.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Storage/FileIO.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace ostrel {
namespace fs = std::filesystem;
namespace {

// A folder younger than this without a track may be one a live process is
// still setting up (between its mkdir and its lock): it is left alone.
constexpr auto settingUp = std::chrono::seconds(60);

// Absent keys and values of another JSON type both read as nothing, so decode can treat them
// alike.
std::optional<std::string> text(const nlohmann::json& doc, const char* key)
{
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<int64_t> integer(const nlohmann::json& doc, const char* key)
{
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

std::optional<fs::path> track(const fs::path& folder, const char* name)
{
    std::error_code error;
    const auto file = folder / name;
    // symlink_status keeps a link from counting as a track. On error, file_size returns the
    // largest uintmax_t value, which passes the > 0 test, so the error check must follow it.
    if (fs::is_regular_file(fs::symlink_status(file, error)) && fs::file_size(file, error) > 0 && !error)
        return file;
    return std::nullopt;
}

std::optional<SessionDate> modified(const fs::path& file)
{
    std::error_code error;
    const auto time = fs::last_write_time(file, error);
    if (error)
        return std::nullopt;
    // file_clock and system_clock differ by a constant: carry it over now.
    return std::chrono::system_clock::now()
        + std::chrono::duration_cast<std::chrono::system_clock::duration>(time - fs::file_time_type::clock::now());
}

// Errors that say the tracks hold no audio at all.
bool nothingReadable(const std::exception& error)
{
    // Only these kinds count as unreadable; every other error keeps the folder so a later start
    // can try again.
    if (const auto* mixdown = dynamic_cast<const AudioMixdown::MixdownError*>(&error))
        return mixdown->kind() == AudioMixdown::MixdownError::Case::formatCreationFailed
            || mixdown->kind() == AudioMixdown::MixdownError::Case::bufferCreationFailed;
    if (const auto* finalize = dynamic_cast<const SessionFinalizer::FinalizeError*>(&error))
        return finalize->kind() == SessionFinalizer::FinalizeError::Case::noAudioCaptured;
    return false;
}

void removeFolder(const fs::path& folder, const std::string& why)
{
    std::error_code error;
    fs::remove_all(folder, error);
    // Both outcomes are logged, since a folder whose removal failed is met again by the next scan.
    if (error)
        ostrelLog("capture: temporary session " + folder.filename().string() + " " + why
                  + " - removing it FAILED: " + error.message());
    else
        ostrelLog("capture: temporary session " + folder.filename().string() + " " + why + " - removed");
}

// lastChanged: the folder's time before the lock file was made in it.
std::optional<fs::path> recoverOne(const SessionRecovery::Context& context, const fs::path& folder,
                                   std::optional<SessionDate> lastChanged)
{
    const auto name = folder.filename().string();
    const auto mic = track(folder, "mic.m4a");
    const auto system = track(folder, "system.m4a");
    // With no non-empty track, a folder changed less than 60 s ago and still without session.json
    // may be mid set-up, so it is left alone. Any other such folder, including one whose time is
    // unknown, is removed.
    if (!mic && !system) {
        if (lastChanged && std::chrono::system_clock::now() - *lastChanged < settingUp
            && !fs::exists(folder / SessionRecovery::factsFile))
            return std::nullopt;
        removeFolder(folder, "held nothing readable");
        return std::nullopt;
    }
    const auto facts = SessionRecovery::readFacts(folder);
    if (!facts)
        ostrelLog("capture: temporary session " + name + " has no readable facts - recovering with today's settings");
    // The recording ended when its tracks were last written.
    auto endedAt = std::max(mic ? modified(*mic) : std::nullopt, system ? modified(*system) : std::nullopt);
    // Without facts the start time is unknown, so it is taken as the end time, or as now when that
    // is missing too.
    const auto createdAt = facts ? facts->createdAt : endedAt.value_or(std::chrono::system_clock::now());
    SessionFinalizer::MetaInput meta{.id = facts ? facts->id : name,
                                     .createdAt = createdAt,
                                     .endedAt = endedAt,
                                     .language = facts ? facts->language : context.settings.language,
                                     .appId = facts ? facts->appId : std::nullopt,
                                     .appName = facts ? facts->appName : std::nullopt,
                                     .bitrateKbps = facts ? facts->bitrateKbps : context.settings.aacBitrateKbps};
    // Bounded to the int range that finalize takes: -5 becomes 0, and a value above INT_MAX
    // becomes INT_MAX.
    const auto minimum = int(std::clamp<int64_t>(
        facts ? facts->minDurationSeconds : context.settings.minCallDurationSeconds, 0, std::numeric_limits<int>::max()));
    // An empty library_dir in the facts falls back to the context's library.
    const fs::path library = facts && !facts->libraryDir.empty() ? facts->libraryDir : context.libraryDir;
    const auto base = SessionPathBuilder::folderName(createdAt, "call", std::nullopt, context.timeZoneID);
    try {
        // finalize removes the tracks on success and on a discard; removeFolder then deletes what
        // is left, including the lock and facts files.
        const auto saved = context.finalize(mic, system, library / base, meta, minimum);
        if (saved)
            ostrelLog("capture: recovered interrupted session " + name + " into " + saved->string());
        removeFolder(folder, saved ? "was recovered" : "was below the minimum duration");
        return saved;
    } catch (const std::exception& error) {
        // These errors mean the tracks hold no audio, so the folder is removed instead of being
        // kept for another attempt.
        if (nothingReadable(error)) {
            removeFolder(folder, std::string("held nothing readable (") + error.what() + ")");
            return std::nullopt;
        }
        ostrelLog("capture: recovering temporary session " + name + " FAILED: " + error.what()
                  + " - kept for the next start");
    } catch (...) {
        ostrelLog("capture: recovering temporary session " + name + " FAILED - kept for the next start");
    }
    return std::nullopt;
}

} // namespace

UniqueFd SessionRecovery::claim(const fs::path& folder)
{
    // O_NOFOLLOW makes a symlink at the lock name fail to open; O_CREAT makes the owner-only file
    // on the first claim.
    UniqueFd fd(::open((folder / lockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return fd;
    // LOCK_NB turns a lock held elsewhere into EWOULDBLOCK instead of a wait. The lock lasts as
    // long as this descriptor stays open.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        // Closing the descriptor could overwrite errno, so errno is saved around the reset for
        // callers that test for EWOULDBLOCK.
        fd = UniqueFd();
        errno = saved;
    }
    return fd;
}

UniqueFd SessionRecovery::own(const fs::path& folder)
{
    const auto deadline = std::chrono::steady_clock::now() + ownWait;
    for (;;) {
        auto fd = claim(folder);
        // Only a lock held elsewhere is retried, every 5 ms until ownWait has passed; success or
        // any other error returns at once.
        if (fd.get() >= 0 || errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string SessionRecovery::encode(const Facts& facts)
{
    nlohmann::json doc{{"id", facts.id},
                       {"created_at", formatSessionDate(facts.createdAt)},
                       {"language", facts.language},
                       {"bitrate_kbps", facts.bitrateKbps},
                       {"min_duration_seconds", facts.minDurationSeconds},
                       {"library_dir", facts.libraryDir.string()}};
    if (facts.appId)
        doc["app_bundle_id"] = *facts.appId;
    if (facts.appName)
        doc["app_name"] = *facts.appName;
    // Indented by two, with non-ASCII escaped and invalid UTF-8 replaced instead of making dump
    // throw.
    return doc.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::optional<SessionRecovery::Facts> SessionRecovery::decode(std::string_view bytes)
{
    // Parsed without exceptions: malformed input yields a discarded value instead of a throw.
    const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    const auto id = text(doc, "id");
    const auto created = text(doc, "created_at");
    const auto createdAt = created ? parseSessionDate(*created) : std::nullopt;
    const auto language = text(doc, "language");
    const auto bitrate = integer(doc, "bitrate_kbps");
    const auto minimum = integer(doc, "min_duration_seconds");
    // id, created_at, language and both integers are required, and id must not be empty.
    // library_dir and the app fields may be absent, and an absent library_dir becomes empty.
    if (!id || id->empty() || !createdAt || !language || !bitrate || !minimum)
        return std::nullopt;
    Facts facts{.id = *id,
                .createdAt = *createdAt,
                .language = *language,
                .bitrateKbps = *bitrate,
                .minDurationSeconds = *minimum,
                .libraryDir = text(doc, "library_dir").value_or(""),
                .appId = text(doc, "app_bundle_id"),
                .appName = text(doc, "app_name")};
    return facts;
}

void SessionRecovery::writeFacts(const fs::path& folder, const Facts& facts)
{
    FileIO::writeAtomically(folder / factsFile, encode(facts), 0600);
}

std::optional<SessionRecovery::Facts> SessionRecovery::readFacts(const fs::path& folder)
{
    const auto bytes = FileIO::readBounded(folder / factsFile, maxFactsBytes);
    if (!bytes)
        return std::nullopt;
    return decode(*bytes);
}

std::vector<fs::path> SessionRecovery::recoverInterrupted(const Context& context)
{
    std::vector<fs::path> recovered;
    const auto sessions = context.cachesDir / "sessions";
    std::error_code error;
    std::vector<fs::path> folders;
    // Folders are collected first, so recovery, which removes folders, never runs while the
    // directory is being iterated. A listing error just ends the list early.
    for (fs::directory_iterator it(sessions, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error))
            folders.push_back(it->path());
    for (const auto& folder : folders) {
        try {
            // Read before claim, because claim creates owner.lock inside the folder, and that
            // changes the folder's modification time.
            const auto lastChanged = modified(folder);
            const auto lock = claim(folder);
            if (lock.get() < 0) {
                if (errno == EWOULDBLOCK)
                    ostrelLog("capture: temporary session " + folder.filename().string()
                              + " belongs to a live recording - left alone");
                else
                    ostrelLog("capture: temporary session " + folder.filename().string()
                              + " cannot be locked: " + std::strerror(errno));
                continue;
            }
            // The lock is held for the whole recovery and released when lock goes out of scope at
            // the end of this iteration.
            if (auto saved = recoverOne(context, folder, lastChanged))
                recovered.push_back(std::move(*saved));
        } catch (const std::exception& failure) {
            ostrelLog("capture: recovering temporary session " + folder.filename().string() + " FAILED: "
                      + failure.what());
        }
    }
    return recovered;
}

} // namespace ostrel
