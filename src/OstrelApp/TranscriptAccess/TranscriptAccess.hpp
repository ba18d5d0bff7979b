// The user's ways to a session's transcript: copy it to the clipboard, open
// it in the default application, or open it in the built-in editor with the
// session's audio (which marks it viewed). Also the registry of open editor
// windows, one per session folder. Every action takes the transcript only
// when it is the folder's own regular file inside the current library root;
// otherwise copying does nothing and opening reveals the folder. Main thread only.
#pragma once

#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"
#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class Clipboard;
class Executor;
class FileViewer;

class TranscriptAccess {
public:
    using Editors = std::map<std::string, std::shared_ptr<TranscriptEditorWindowController>>;

    struct Services {
        FileViewer& viewer;
        Clipboard& clipboard;
        Executor& main;
        // The library root at the moment of each action (it can move).
        std::function<std::filesystem::path()> libraryRoot;
        // The editor's window (the Qt window in the program, a fake in tests).
        TranscriptEditorWindowController::WindowFactory makeWindow;
        // The editor's audio player; none opens editors without a player.
        TranscriptEditorModel::PlayerFactory makePlayer;
        // The menu's recent rows, refreshed after a viewed mark.
        std::function<void()> refreshRecent;
    };

    // What openTranscriptEditor did.
    struct EditorOpening {
        enum class Kind { opened, broughtForward, revealed };
        Kind kind = Kind::revealed;
        std::string key;                      // empty when revealed
        std::filesystem::path transcript;     // opened only
        std::optional<std::filesystem::path> audio;
        int cascadeIndex = 0;
    };

    explicit TranscriptAccess(Services services);
    ~TranscriptAccess();
    TranscriptAccess(const TranscriptAccess&) = delete;
    TranscriptAccess& operator=(const TranscriptAccess&) = delete;

    // True when both flavours went on the clipboard; a missing, rejected,
    // unreadable or non-UTF-8 transcript leaves the clipboard untouched.
    bool copyTranscript(const std::filesystem::path& folder);
    // True when the transcript went to the default application; false when
    // the folder was revealed instead.
    bool openTranscript(const std::filesystem::path& folder);
    EditorOpening openTranscriptEditor(const std::filesystem::path& folder);

    // The session's audio: its first "source." entry in listing order when
    // the guard accepts it, else the metadata's external file (links
    // resolved, a regular file; the user's own file, not under the root).
    std::optional<std::filesystem::path> playableAudio(const std::filesystem::path& folder,
                                                      const std::optional<SessionMeta>& meta) const;
    // Sets "viewed" when `meta` (read at opening) and the document on disk
    // now are both ready and unviewed; the rest of the document on disk is
    // kept as it is. The recent rows are refreshed after any attempt.
    void markViewed(const std::filesystem::path& folder, const std::optional<SessionMeta>& meta);

    // "<engine's full model name> - dd.MM.yyyy HH:mm" of a fresh read, in the
    // zone; nothing without metadata or with an unknown engine.
    static std::optional<std::string> subtitle(const std::filesystem::path& folder, std::string_view timeZoneID);
    // The registry key: the folder's path with links resolved.
    static std::string editorKey(const std::filesystem::path& folder);
    // The transcript an action may read: the folder's existing transcript
    // when the guard accepts it under `root`.
    static std::optional<std::filesystem::path> guardedTranscript(const std::filesystem::path& folder,
                                                                  const std::filesystem::path& root);
    // The guarded transcript's text when it is readable UTF-8.
    static std::optional<std::string> readTranscript(const std::filesystem::path& file);

    // The open editors, for the library change, the transcription flow and quit.
    const Editors& transcriptEditors() const { return *editors_; }
    std::shared_ptr<TranscriptEditorWindowController> editor(const std::filesystem::path& folder) const;

private:
    Services services_;
    std::shared_ptr<Editors> editors_;
};

} // namespace ostrel
