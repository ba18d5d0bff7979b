// The Transcription tab: default language and preferred engine with the rule
// that ties them (GigaAM only for "ru"), the idle-unload slider, redaction and
// its missing-pack warning, the advanced group (log folder, diagnostics) and
// the three model rows. The rows follow the application's download manager:
// a pack it fetches shows as downloading whoever asked for it. The tab's state
// is observable; the widgets only bind to it. Main thread only.
#pragma once

#include "OstrelApp/ModelDownloads/ModelDownloadManager.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Settings/SettingsModel.hpp"
#include "OstrelApp/Settings/SliderRowModel.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class FileViewer;

struct TranscriptionTabSeams {
    ModelDownloadManager* downloads = nullptr; // none: rows show no transfer and downloads start nothing
    std::filesystem::path modelsRoot;          // empty: the manager's, else ModelCatalog::modelsRoot()
    std::filesystem::path logsDir;             // empty: Paths::logsDir()
    FileViewer* fileViewer = nullptr;
    std::function<void()> onOpenAudioDiagnostics;
    std::function<void(EngineKind)> onOpenOnboardingModelStep;
};

// One model row as the view draws it.
struct ModelRow {
    enum class Phase { notInstalled, downloading, installed };
    ModelPack pack = EngineKind::whisper;
    std::string name;
    Phase phase = Phase::notInstalled;
    double progress = 0;           // while downloading
    bool installed = false;        // every marker present at the last refresh
    std::optional<int64_t> bytes;  // installed: allocated bytes, none when unknown or 0
    bool downloadEnabled = false;  // "settings.model.download" (not installed)
    bool redownloadEnabled = false; // "settings.redownloadModel" (installed)
    bool operator==(const ModelRow&) const = default;
};

struct EnginePicker {
    std::string value; // "gigaam" or "whisper"
    bool enabled = false;
    bool operator==(const EnginePicker&) const = default;
};

class TranscriptionTabModel {
public:
    static constexpr int64_t idleMin = 10, idleMax = 600, idleStep = 10;

    TranscriptionTabModel(SettingsModel& settings, TranscriptionTabSeams seams);

    SettingsModel& settingsModel() { return settings_; }
    const std::filesystem::path& modelsRoot() const { return modelsRoot_; }
    const std::filesystem::path& logsDir() const { return logsDir_; }

    // Each time the tab is shown: the rows from disk, the picker from the stored engine.
    void show();

    // Language picker ("ru", "en", "auto"): saved at once; a language other
    // than "ru" without the Whisper pack asks to download it.
    void chooseLanguage(const std::string& value);
    Observable<EnginePicker> enginePicker;
    // The engine picker wrote `value`; GigaAM without its pack asks first.
    void chooseEngine(const std::string& value);
    Observable<bool> confirmDownloadGigaam{false};
    Observable<bool> confirmWhisperForLanguage{false};
    // The shown confirmation's actions (each clears its flag).
    void confirmGigaam(bool download);
    void confirmLanguage(bool download);

    SliderRowModel& idleUnload() { return idleUnload_; }
    void setRedactPII(bool on);
    // Redaction on, the named-entity pack neither installed nor downloading.
    Observable<bool> showRedactionWarning{false};

    // GigaAM, Whisper, then the named-entity pack.
    Observable<std::vector<ModelRow>> rows;
    void refreshModelState();
    void download(EngineKind engine);
    void downloadNER();
    // The failure lines: why the tab's last failed download failed, in the user's words.
    Observable<std::optional<std::string>> downloadError;
    Observable<std::optional<std::string>> nerDownloadError;

    // Re-download: the confirmation for a pack; the confirmed delete removes
    // its folder (never while the pack is being fetched) and refreshes.
    Observable<std::optional<ModelPack>> confirmRedownload;
    void requestRedownload(const ModelPack& pack);
    void answerRedownload(bool remove);

    // Creates the folder (failure ignored) and shows it in the file viewer.
    void reveal(const std::filesystem::path& folder);
    void revealPack(const ModelPack& pack) { reveal(ModelPacks::modelDir(pack, modelsRoot_)); }
    void revealLogs() { reveal(logsDir_); }
    void openDiagnostics();

    Observable<bool> showAdvanced{false};
    void toggleAdvanced() { showAdvanced = !showAdvanced.get(); }

private:
    struct PackState {
        bool present = false;
        std::optional<int64_t> bytes;
    };
    void updateRows();
    void updatePicker();
    void updateWarning();
    bool fetching(const ModelPack& pack) const;
    double fetched(const ModelPack& pack) const;
    bool engineFetching() const;
    void start(const ModelPack& pack, Observable<std::optional<std::string>>& errorLine);

    SettingsModel& settings_;
    TranscriptionTabSeams seams_;
    std::filesystem::path modelsRoot_;
    std::filesystem::path logsDir_;
    SliderRowModel idleUnload_;
    std::string engineChoice_ = "whisper";
    std::map<ModelPack, PackState> packs_;
    std::map<ModelPack, Subscription> transfers_; // the tab's own requests
    ModelDownloadManager::Active seenActive_;
    Subscription following_; // the manager's transfers, whoever started them
};

} // namespace ostrel
