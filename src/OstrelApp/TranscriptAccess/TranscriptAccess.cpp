/*
 * Carries out the transcript actions for a session folder. Each action first resolves the folder's
 * transcript through guardedTranscript against the library root read at that moment, then copies
 * it as plain text and RTF, hands it to the file viewer, or opens an editor window. Open editors
 * live in a map keyed by editorKey and held through a shared_ptr, so each controller's close
 * callback can erase its own entry through a weak pointer and does nothing once this object is
 * gone. Opening a new editor also picks the session's audio and marks a ready transcript viewed.
 */
#include "OstrelApp/TranscriptAccess/TranscriptAccess.hpp"

#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelApp/TranscriptAccess/RtfWriter.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionFileGuard.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Transcript/MarkdownRenderer.hpp"

#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The same bound as the editor's reader.
constexpr std::uint64_t maxTranscriptBytes = 64ull << 20;

// Checked twice: on the metadata read at opening and again on the document inside the locked
// update.
bool qualifiesForViewedMark(const SessionMeta& meta)
{
    return meta.transcript.status == SessionMeta::Transcript::Status::ready && !meta.viewed;
}

// Thrown inside the locked update to leave the document unwritten.
struct NothingToMark { };

} // namespace

TranscriptAccess::TranscriptAccess(Services services)
    : services_(std::move(services)), editors_(std::make_shared<Editors>())
{
}

TranscriptAccess::~TranscriptAccess() = default;

std::optional<fs::path> TranscriptAccess::guardedTranscript(const fs::path& folder, const fs::path& root)
{
    const auto transcript = SessionFiles::existingTranscript(folder);
    if (!transcript)
        return std::nullopt;
    // A file the guard rejects under root is treated like a missing one.
    return SessionFileGuard::safeRegularFile(*transcript, root);
}

std::optional<std::string> TranscriptAccess::readTranscript(const fs::path& file)
{
    // A failed bounded read or text that is not valid UTF-8 gives nullopt, so the clipboard never
    // gets ill-formed text.
    auto text = FileIO::readBounded(file, maxTranscriptBytes);
    if (!text || !UTF8::isValid(*text))
        return std::nullopt;
    return text;
}

bool TranscriptAccess::copyTranscript(const fs::path& folder)
{
    const auto file = guardedTranscript(folder, services_.libraryRoot());
    if (!file)
        return false;
    const auto text = readTranscript(*file);
    if (!text)
        return false;
    // The plain text and its RTF form are set together in one call.
    services_.clipboard.setText(*text, RtfWriter::fromPlainText(*text));
    return true;
}

bool TranscriptAccess::openTranscript(const fs::path& folder)
{
    if (const auto file = guardedTranscript(folder, services_.libraryRoot())) {
        services_.viewer.open(*file);
        return true;
    }
    // A missing or rejected transcript reveals the folder instead; the false result tells the
    // caller which happened.
    services_.viewer.reveal(folder);
    return false;
}

std::string TranscriptAccess::editorKey(const fs::path& folder)
{
    std::error_code ec;
    // When canonical fails, for example for a missing folder, the key falls back to
    // weakly_canonical of the absolute path, so relative and absolute spellings still map to one
    // key.
    auto resolved = fs::canonical(folder, ec);
    if (ec)
        resolved = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    return resolved.lexically_normal().string();
}

std::shared_ptr<TranscriptEditorWindowController> TranscriptAccess::editor(const fs::path& folder) const
{
    // Looks up under the same key that openTranscriptEditor stores under, so any spelling of the
    // folder finds its window.
    const auto found = editors_->find(editorKey(folder));
    return found == editors_->end() ? nullptr : found->second;
}

TranscriptAccess::EditorOpening TranscriptAccess::openTranscriptEditor(const fs::path& folder)
{
    EditorOpening opening;
    const auto file = guardedTranscript(folder, services_.libraryRoot());
    if (!file) {
        services_.viewer.reveal(folder);
        return opening;
    }
    opening.key = editorKey(folder);
    // An editor already open for this folder is raised instead of a second window being made; this
    // path returns before markViewed.
    if (const auto found = editors_->find(opening.key); found != editors_->end()) {
        found->second->window().bringForward();
        opening.kind = EditorOpening::Kind::broughtForward;
        return opening;
    }

    // The metadata may be absent; playableAudio and markViewed both accept nullopt.
    const auto meta = SessionSummary::readMeta(folder);
    opening.audio = playableAudio(folder, meta);
    opening.transcript = *file;
    auto model = std::make_shared<TranscriptEditorModel>(folder, *file, opening.audio, services_.makePlayer,
                                                         services_.main);
    // The close callback holds the registry only weakly, so a window that closes after this object
    // is destroyed erases nothing.
    std::weak_ptr<Editors> registry = editors_;
    auto controller = TranscriptEditorWindowController::create(
        std::move(model),
        [folder] { return subtitle(folder, SessionPathBuilder::currentTimeZoneID()); },
        [registry, key = opening.key] {
            if (auto editors = registry.lock())
                editors->erase(key);
        },
        services_.makeWindow);
    (*editors_)[opening.key] = controller;
    opening.kind = EditorOpening::Kind::opened;
    // The index comes from the registry size after insertion: with two editors already open, the
    // new one gets index 2.
    opening.cascadeIndex = static_cast<int>(editors_->size()) - 1;
    controller->show(opening.cascadeIndex);
    // The viewed mark is set only after the window has been shown.
    markViewed(folder, meta);
    return opening;
}

std::optional<fs::path> TranscriptAccess::playableAudio(const fs::path& folder,
                                                        const std::optional<SessionMeta>& meta) const
{
    std::error_code ec;
    // Scans the folder in listing order and stops on the first listing error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("source."))
            continue;
        if (auto guarded = SessionFileGuard::safeRegularFile(it->path(), services_.libraryRoot()))
            return guarded;
        // Only the first "source." entry is tried; if the guard rejects it, the scan stops and the
        // external path is the fallback.
        break;
    }
    if (!meta || !meta->source.externalPath || meta->source.externalPath->empty())
        return std::nullopt;
    // The external path is resolved with links followed and is not checked against the library
    // root.
    const auto external = fs::canonical(fs::path(*meta->source.externalPath), ec);
    if (ec || !fs::is_regular_file(external, ec))
        return std::nullopt;
    return external;
}

void TranscriptAccess::markViewed(const fs::path& folder, const std::optional<SessionMeta>& meta)
{
    // Returning here skips the refresh as well; only attempts that reach the update trigger it.
    if (!meta || !qualifiesForViewedMark(*meta))
        return;
    try {
        // The service may have rewritten the document since it was read at
        // opening: decide on the fresh one and change nothing else.
        SessionMetaFile::update(folder, [](SessionMeta& fresh) {
            if (!qualifiesForViewedMark(fresh))
                throw NothingToMark{};
            fresh.viewed = true;
        });
    } catch (const NothingToMark&) {
        // Not ready any more, or already viewed.
    } catch (const std::exception& e) {
        // The mark waits for the next opening; the rows refresh anyway.
        ostrelLog("library: cannot mark " + folder.string() + " viewed: " + e.what());
    }
    // Reached whether the update wrote the mark, found nothing to mark or failed; the refresh is
    // posted to main rather than run inline.
    if (auto refresh = services_.refreshRecent)
        services_.main.post([refresh = std::move(refresh)] { refresh(); });
}

std::optional<std::string> TranscriptAccess::subtitle(const fs::path& folder, std::string_view timeZoneID)
{
    // Reads the metadata afresh; nullopt when there is none, no sttEngine is recorded, or
    // EngineKinds does not recognise the raw value.
    const auto meta = SessionSummary::readMeta(folder);
    if (!meta || !meta->transcript.sttEngine)
        return std::nullopt;
    const auto engine = EngineKinds::fromRawValue(*meta->transcript.sttEngine);
    if (!engine)
        return std::nullopt;
    return std::string(EngineKinds::fullModelDisplayName(*engine)) + " - "
        + MarkdownRenderer::dateText(meta->createdAt, timeZoneID);
}

} // namespace ostrel
