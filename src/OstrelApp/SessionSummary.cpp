/*
 * Reads and summarises one session folder for the shell. meta.json bytes are decoded into an
 * optional SessionMeta, and a decode failure becomes an empty result instead of an exception. That
 * optional then feeds the menu row, the notification facts and the source lookup, each with its
 * own defaults when it is empty. The short title comes from the folder name alone, and the lookup
 * for the source audio lists the folder before it falls back to the metadata's external path.
 */
#include "OstrelApp/SessionSummary.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/SessionDateFormatter.hpp"
#include "OstrelCore/Errors/FailureCodes.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Sessions/AppNameMap.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ostrel::SessionSummary {

namespace {

// Always yields at least one piece: an empty name gives one empty piece and "a--b" gives "a", "",
// "b", so callers may read front() without a check.
std::vector<std::string> splitAtDash(const std::string& name)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto dash = name.find('-', start);
        pieces.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos)
            return pieces;
        start = dash + 1;
    }
}

// Rejoins pieces[from..] with dashes; a `from` at or past the end gives an empty string.
std::string joined(const std::vector<std::string>& pieces, std::size_t from)
{
    std::string out;
    for (std::size_t i = from; i < pieces.size(); ++i) {
        if (i > from)
            out += '-';
        out += pieces[i];
    }
    return out;
}

// A known app display name for the source's appId wins over the generic kind label; the fallback
// kind is used only when there is no metadata.
std::string kindText(const std::optional<SessionMeta>& meta, SessionKind fallback, const AppStrings& strings)
{
    if (meta) {
        if (auto name = AppNameMap::displayName(meta->source.appId))
            return *name;
        return kindLabel(meta->kind, strings);
    }
    return kindLabel(fallback, strings);
}

} // namespace

std::optional<SessionMeta> decodeMeta(const std::optional<std::string>& bytes)
{
    if (!bytes)
        return std::nullopt;
    // Any std::exception from decoding counts as undecodable, so callers only ever see an
    // optional.
    try {
        return SessionMeta::decode(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<SessionMeta> readMeta(const fs::path& folder) { return decodeMeta(SessionMetaFile::readBytes(folder)); }

std::string shortTitle(const fs::path& folder)
{
    // A trailing separator names the same folder.
    const fs::path last = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
    const std::string name = UTF8::sanitized(last.string());
    const auto pieces = splitAtDash(name);
    // A dot in the first piece marks the dotted date scheme: "09.06.2025-14.30-recorded" splits
    // into 3 pieces and gives "14:30", while a 4th piece onward is a suffix. A name with no dash
    // is returned whole.
    if (pieces.front().find('.') != std::string::npos) {
        if (pieces.size() >= 4)
            return joined(pieces, 3);
        if (pieces.size() >= 2) {
            std::string time = pieces[1];
            std::replace(time.begin(), time.end(), '.', ':');
            return time;
        }
        return name;
    }
    // Otherwise the date itself is dashed, so the suffix starts at piece 5 and the time is piece
    // 3: "2025-06-09-1430-recorded" gives "14:30".
    if (pieces.size() >= 6)
        return joined(pieces, 5);
    if (pieces.size() >= 4) {
        // Counts user-perceived characters rather than bytes, so only a 4-character time piece
        // gets the colon inserted after its second character.
        const auto characters = UnicodeText::characters(pieces[3]);
        if (characters.size() == 4)
            return std::string(characters[0]) + std::string(characters[1]) + ":" + std::string(characters[2])
                + std::string(characters[3]);
    }
    return name;
}

std::string kindLabel(SessionKind kind, const AppStrings& strings)
{
    return strings.text(kind == SessionKind::dropped ? "menu.kind.imported" : "menu.kind.recorded");
}

// Truncates toward zero: 125 gives 2, 59 gives 0, and -5 gives 0.
std::int64_t wholeMinutes(std::int64_t durationSeconds) { return durationSeconds < 0 ? 0 : durationSeconds / 60; }

RecentRow recentRow(const SessionRef& ref, const std::optional<SessionMeta>& meta, const AppStrings& strings)
{
    RecentRow row;
    row.folder = ref.folder;
    row.date = ref.createdAt;
    row.kind = kindText(meta, ref.kind, strings);
    // A row without metadata stays pending; with metadata, pending follows the transcript status.
    row.pending = true;
    if (meta) {
        row.durationMinutes = wholeMinutes(meta->durationSeconds);
        row.speakers = meta->transcript.speakersCount;
        row.viewed = meta->viewed;
        row.pending = meta->transcript.status == SessionMeta::Transcript::Status::pending;
        const bool failed = meta->transcript.status == SessionMeta::Transcript::Status::failed;
        // The three failure flags are exclusive: a crashed service or a user cancel each get their
        // own flag, and only any other failure code sets `failed`.
        row.stoppedService = failed && meta->transcript.error == FailureCodes::serviceCrashed;
        row.cancelled = failed && meta->transcript.error == OstrelError::transcriptionCancelled().code();
        row.failed = failed && !row.stoppedService && !row.cancelled;
    }
    return row;
}

SessionInfo readSessionInfo(const fs::path& folder, const AppStrings& strings)
{
    return sessionInfo(readMeta(folder), strings);
}

SessionInfo sessionInfo(const std::optional<SessionMeta>& meta, const AppStrings& strings)
{
    // The literal "call" is not looked up in the strings table.
    if (!meta)
        return {"call", "", "", 0};
    SessionInfo info;
    info.kind = kindText(meta, meta->kind, strings);
    info.time = SessionDateFormatter("HH:mm").format(meta->createdAt);
    info.duration = strings.format("notif.transcriptReady.duration.minutes", {wholeMinutes(meta->durationSeconds)});
    info.speakers = meta->transcript.speakersCount.value_or(0);
    return info;
}

std::optional<fs::path> sessionSource(const fs::path& folder, const std::optional<SessionMeta>& meta)
{
    // Listing order is whatever readdir returns; "." and ".." never match the "source." prefix. A
    // folder that cannot be opened falls through to the external path.
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::optional<fs::path> found;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::string_view(entry->d_name).starts_with("source.")) {
                found = folder / entry->d_name;
                break;
            }
        }
        ::closedir(dir);
        if (found)
            return found;
    }
    if (meta && meta->source.externalPath && !meta->source.externalPath->empty()) {
        struct stat st { };
        // stat follows symlinks, and S_ISREG rejects a directory or device at the external path.
        if (::stat(meta->source.externalPath->c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return fs::path(*meta->source.externalPath);
    }
    return std::nullopt;
}

} // namespace ostrel::SessionSummary
