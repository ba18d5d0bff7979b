/*
 * Builds a library session folder from a recording's mic and system tracks. It creates a fresh
 * folder, merges the tracks into a stereo source.m4a, measures and hashes it, and writes
 * meta.json. After the folder exists, each failing step removes it again before the error leaves.
 * The temporary tracks are deleted only once the metadata is written, or when the recording is
 * discarded as too short.
 */
#include "OstrelCapture/SessionFinalizer.hpp"

#include "OstrelCapture/AudioMixdown.hpp"
#include "OstrelCore/Sessions/ChannelLayout.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"
#include "OstrelPlatform/Media/AudioFileReader.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ostrel::SessionFinalizer {
namespace {

// Gives each FinalizeError case its exception message, which the constructor passes to
// std::runtime_error.
const char* describe(FinalizeError::Case kind)
{
    switch (kind) {
    case FinalizeError::Case::sourceMissing: return "Merged source.m4a is missing after mixdown";
    case FinalizeError::Case::hashFailed: return "Failed to hash the merged source.m4a";
    case FinalizeError::Case::noAudioCaptured: return "No audio was captured (both tracks are empty)";
    }
    return "";
}

// Made with mkdir, never adopted: a failure must not remove a folder that
// someone else created. The name is picked by the mkdir itself, so anything
// already there (a dangling link too) moves it on to the next free suffix.
std::filesystem::path createExclusively(const std::filesystem::path& wanted)
{
    // A bare name has no parent path, so its session folder is made in the working directory.
    const auto parent = wanted.has_parent_path() ? wanted.parent_path() : std::filesystem::path(".");
    std::filesystem::create_directories(parent);
    try {
        return SessionPathBuilder::createUniqueFolder(parent, wanted.filename().string());
    } catch (const std::system_error& e) {
        // Rewrapped so callers get a filesystem_error that carries the wanted path and the
        // original error code.
        throw std::filesystem::filesystem_error("cannot create the session folder", wanted, e.code());
    }
}

void removeQuietly(const std::filesystem::path& folder)
{
    // Errors are dropped because this runs on failure paths that already have an error to report,
    // and a throw here would replace it.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The tracks, then their folder once nothing else is left in it.
void removeTracks(const std::optional<std::filesystem::path>& mic, const std::optional<std::filesystem::path>& system)
{
    std::error_code ignored;
    for (const auto* track : {&mic, &system}) {
        if (!*track)
            continue;
        std::filesystem::remove(**track, ignored);
    }
    for (const auto* track : {&mic, &system}) {
        if (*track && (*track)->has_parent_path())
            std::filesystem::remove((*track)->parent_path(), ignored); // only when empty
    }
}

struct Measured {
    double seconds = 0;
    int64_t sampleRate = 0;
};

// Duration is container frames over sample rate, e.g. 480000 frames at 48000 Hz gives 10 s. A
// missing frame count or a non-positive rate gives 0 s with the reported rate. Any read failure
// gives zero for both, which finalize treats as no audio.
Measured measure(const std::filesystem::path& file)
{
    try {
        AudioFileReader reader(file);
        const auto frames = reader.containerFrames();
        if (!frames || reader.sampleRate() <= 0)
            return {0, reader.sampleRate()};
        return {double(*frames) / reader.sampleRate(), reader.sampleRate()};
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

FinalizeError::FinalizeError(Case kind)
    : std::runtime_error(describe(kind)), kind_(kind)
{
}

std::optional<std::string> sha256OfFile(const std::filesystem::path& file)
{
    return Sha256::ofFile(file); // one streaming hash for the whole system
}

std::optional<std::filesystem::path> finalize(const std::optional<std::filesystem::path>& micPath,
                                              const std::optional<std::filesystem::path>& systemPath,
                                              const std::filesystem::path& wanted, const MetaInput& input,
                                              int minDurationSeconds)
{
    const auto into = createExclusively(wanted);
    const auto stereo = into / "source.m4a";
    // No mic gives systemOnly, a mic without system gives micOnly, and both give call; with
    // neither track the layout is systemOnly.
    const std::string_view layout = !micPath      ? ChannelLayout::systemOnly
                                    : !systemPath ? ChannelLayout::micOnly
                                                 : ChannelLayout::call;
    try {
        AudioMixdown::merge(micPath, systemPath, stereo);
    } catch (...) {
        removeQuietly(into);
        throw;
    }
    // Removes the folder and hands back the error for the caller to throw, so each check below
    // ends in a single throw expression.
    auto fail = [&](FinalizeError::Case kind) {
        removeQuietly(into);
        return FinalizeError(kind);
    };
    if (!std::filesystem::exists(stereo))
        throw fail(FinalizeError::Case::sourceMissing);
    const Measured measured = measure(stereo);
    // Written as a negation so a NaN duration is rejected as no audio too.
    if (!(measured.seconds > 0))
        throw fail(FinalizeError::Case::noAudioCaptured);
    // For example, a 3.2 s recording with a 5 s minimum is dropped together with its tracks, and
    // the caller gets nothing rather than an error.
    if (measured.seconds < double(minDurationSeconds)) {
        removeQuietly(into);
        removeTracks(micPath, systemPath);
        return std::nullopt;
    }
    const auto hash = sha256OfFile(stereo);
    if (!hash)
        throw fail(FinalizeError::Case::hashFailed);
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(stereo, sizeError);

    SessionMeta meta;
    meta.schemaVersion = 1;
    meta.id = input.id;
    meta.kind = SessionKind::recorded;
    meta.createdAt = input.createdAt;
    meta.endedAt = input.endedAt;
    // llround rounds halves away from zero, so 12.5 s is stored as 13.
    meta.durationSeconds = std::llround(measured.seconds);
    meta.language = input.language;
    meta.source.appId = input.appId;
    meta.source.appName = input.appName;
    meta.source.externalSource = false;
    meta.source.sha256 = *hash;
    // A size that cannot be read is recorded as 0 instead of failing the session.
    meta.source.sizeBytes = sizeError ? 0 : int64_t(size);
    meta.audio.format = "m4a";
    meta.audio.channels = 2;
    meta.audio.channelLayout = std::string(layout);
    meta.audio.sampleRate = measured.sampleRate;
    meta.audio.bitrateKbps = input.bitrateKbps;
    meta.transcript.status = SessionMeta::Transcript::Status::pending;
    meta.viewed = false;
    meta.incomplete = input.incomplete;
    try {
        SessionMetaFile::write(into, meta); // atomic, owner-only
    } catch (...) {
        removeQuietly(into);
        throw;
    }
    // Only now is the recording safe in the library.
    removeTracks(micPath, systemPath);
    return into;
}

} // namespace ostrel::SessionFinalizer
