/*
 * Keeps the Transcription tab's observable state in step with the stored settings and with the
 * download manager's transfers. The constructor settles the models and log folders, reads the
 * stored engine, follows the manager, and then fills the picker, rows and warning. packs_ caches
 * what the last disk scan found, while whether a pack is being fetched and how far it has got are
 * asked of the manager on each call, so every rebuilt row combines both. engineChoice_ is what the
 * Russian picker shows; it can differ from the stored engine while the GigaAM download question is
 * open.
 */
#include "OstrelApp/Settings/TranscriptionTabModel.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/ModelDownloads/DownloadFailure.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <system_error>

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// The rows in the tab's order.
const ModelPack rowOrder[] = {EngineKind::gigaam, EngineKind::whisper, AuxModel::ruNER};

bool isEngine(const ModelPack& pack) { return std::holds_alternative<EngineKind>(pack); }

// Engines take their display name from EngineKinds; the one other row, the named-entity pack, uses
// its app string.
std::string rowName(const ModelPack& pack)
{
    if (const auto* engine = std::get_if<EngineKind>(&pack))
        return std::string(EngineKinds::fullModelDisplayName(*engine));
    return AppStrings::shared().text("settings.model.ner");
}

} // namespace

// The models root falls back from the seam's path to the manager's, then to the catalog's. The
// slider's lambdas capture the SettingsModel reference rather than this.
TranscriptionTabModel::TranscriptionTabModel(SettingsModel& settings, TranscriptionTabSeams seams)
    : settings_(settings), seams_(std::move(seams)),
      modelsRoot_(!seams_.modelsRoot.empty() ? seams_.modelsRoot
                  : seams_.downloads         ? seams_.downloads->modelsRoot()
                                             : ModelCatalog::modelsRoot()),
      logsDir_(!seams_.logsDir.empty() ? seams_.logsDir : Paths::logsDir()),
      idleUnload_(
          idleMin, idleMax, idleStep, [&settings] { return settings.settings().idleUnloadSeconds; },
          [&settings](int64_t v) { settings.change(&OstrelSettings::idleUnloadSeconds, v); })
{
    engineChoice_ = settings_.settings().sttEngine;
    if (seams_.downloads) {
        // Starts, progress and ends of any transfer; an end reads the disk again.
        seenActive_ = seams_.downloads->active();
        // seenActive_ is taken before subscribing, so the first callback can tell which packs have
        // left the active set.
        following_ = seams_.downloads->observeActive([this](const ModelDownloadManager::Active& now) {
            bool ended = false;
            // A pack seen before but absent now has ended, whatever the outcome, and its files may
            // have changed, so the disk is scanned again; otherwise only a start or progress
            // changed, and the rows are rebuilt from the cached disk state.
            for (const auto& [pack, _] : seenActive_)
                ended = ended || !now.count(pack);
            seenActive_ = now;
            if (ended)
                refreshModelState();
            else
                updateRows();
            updateWarning();
        });
    }
    // packs_ is still empty here, so each row starts as not installed unless a transfer is
    // running; show() fills it from disk.
    updatePicker();
    updateRows();
    updateWarning();
}

void TranscriptionTabModel::show()
{
    // Disk first; then the picker goes back to the stored engine, which drops any choice that was
    // never saved.
    refreshModelState();
    engineChoice_ = settings_.settings().sttEngine;
    updatePicker();
}

void TranscriptionTabModel::chooseLanguage(const std::string& value)
{
    settings_.change(&OstrelSettings::language, value);
    // The language is saved whatever the answer; the Whisper question only offers the download.
    if (value != "ru" && !ModelCatalog::isPresent(EngineKind::whisper, modelsRoot_))
        confirmWhisperForLanguage = true;
    // Back on Russian, the enabled picker shows the saved engine rather than the last unsaved
    // choice.
    if (value == "ru")
        engineChoice_ = settings_.settings().sttEngine;
    updatePicker();
}

void TranscriptionTabModel::chooseEngine(const std::string& value)
{
    engineChoice_ = value;
    // Only GigaAM without its pack is held back: engineChoice_ shows it in the picker while the
    // stored engine stays as it was until confirmGigaam.
    if (value == EngineKinds::rawValue(EngineKind::gigaam) && !ModelCatalog::isPresent(EngineKind::gigaam, modelsRoot_)) {
        updatePicker();
        confirmDownloadGigaam = true;
        return;
    }
    settings_.change(&OstrelSettings::sttEngine, value);
    updatePicker();
}

void TranscriptionTabModel::confirmGigaam(bool download)
{
    if (download) {
        // Accepting stores GigaAM before its pack exists and hands the download to the onboarding
        // model step.
        settings_.change(&OstrelSettings::sttEngine, std::string(EngineKinds::rawValue(EngineKind::gigaam)));
        if (seams_.onOpenOnboardingModelStep)
            seams_.onOpenOnboardingModelStep(EngineKind::gigaam);
    } else {
        engineChoice_ = settings_.settings().sttEngine;
    }
    confirmDownloadGigaam = false;
    updatePicker();
}

void TranscriptionTabModel::confirmLanguage(bool download)
{
    if (download && seams_.onOpenOnboardingModelStep)
        seams_.onOpenOnboardingModelStep(EngineKind::whisper);
    confirmWhisperForLanguage = false;
}

void TranscriptionTabModel::setRedactPII(bool on)
{
    settings_.change(&OstrelSettings::redactPII, on);
    updateWarning();
}

void TranscriptionTabModel::refreshModelState()
{
    // Each row's pack is measured afresh on disk, both presence and allocated bytes, replacing the
    // cached entry.
    for (const auto& pack : rowOrder)
        packs_[pack] = {ModelPacks::isPresent(pack, modelsRoot_), ModelPacks::onDiskBytes(pack, modelsRoot_)};
    updateRows();
    updateWarning();
}

void TranscriptionTabModel::download(EngineKind engine) { start(engine, downloadError); }

void TranscriptionTabModel::downloadNER() { start(AuxModel::ruNER, nerDownloadError); }

void TranscriptionTabModel::start(const ModelPack& pack, Observable<std::optional<std::string>>& errorLine)
{
    // Without a manager nothing starts, and the previous error line stays as it is.
    if (!seams_.downloads)
        return;
    // Cleared first, so a new attempt hides the last failure.
    errorLine = std::nullopt;
    // The returned Subscription is stored per pack in transfers_, and a second request overwrites
    // the entry. The end callback holds a reference to the given error line, a member of this tab,
    // and writes to it only on failure.
    transfers_[pack] = seams_.downloads->download(pack, {{}, [&errorLine](const ModelDownloadEnd& end) {
                                                       if (end.kind == ModelDownloadEnd::Kind::failed)
                                                           errorLine = DownloadFailures::text(AppStrings::shared(),
                                                                                              end.failure);
                                                   }});
}

void TranscriptionTabModel::requestRedownload(const ModelPack& pack) { confirmRedownload = pack; }

void TranscriptionTabModel::answerRedownload(bool remove)
{
    // The question is cleared before anything else, so it closes even when nothing is removed.
    const auto pack = confirmRedownload.get();
    confirmRedownload = std::nullopt;
    // A transfer that began while the question was shown keeps its folder.
    if (!remove || !pack || fetching(*pack))
        return;
    // Through the downloader of these packs when there is one, so whoever
    // shows the installed packs (the status menu) hears of it.
    if (seams_.downloads && seams_.downloads->modelsRoot() == modelsRoot_) {
        // Only when the manager's root matches this tab's does its remove work on the same folder.
        seams_.downloads->remove(*pack);
    } else {
        std::error_code ignored;
        // Errors are ignored; the refresh that follows shows whatever is left on disk.
        fs::remove_all(ModelPacks::modelDir(*pack, modelsRoot_), ignored);
    }
    refreshModelState();
}

void TranscriptionTabModel::reveal(const fs::path& folder)
{
    std::error_code ignored;
    // Creating the folder first lets a pack or log folder that doesn't exist yet still be shown;
    // without a file viewer nothing opens.
    fs::create_directories(folder, ignored);
    if (seams_.fileViewer)
        seams_.fileViewer->reveal(folder);
}

void TranscriptionTabModel::openDiagnostics()
{
    if (seams_.onOpenAudioDiagnostics)
        seams_.onOpenAudioDiagnostics();
}

bool TranscriptionTabModel::fetching(const ModelPack& pack) const
{
    // Asked of the manager on each call, so a transfer started anywhere else in the app counts as
    // well.
    return seams_.downloads && seams_.downloads->active().count(pack) != 0;
}

double TranscriptionTabModel::fetched(const ModelPack& pack) const
{
    if (!seams_.downloads)
        return 0;
    const auto it = seams_.downloads->active().find(pack);
    // 0 when no transfer of the pack is active; otherwise the manager's value for it.
    return it == seams_.downloads->active().end() ? 0 : it->second;
}

bool TranscriptionTabModel::engineFetching() const
{
    for (const auto engine : EngineKinds::all)
        if (fetching(engine))
            return true;
    return false;
}

void TranscriptionTabModel::updateRows()
{
    // While only the named-entity pack downloads, engineBusy is false and both engine rows stay
    // enabled; while any engine downloads, every row's buttons are off.
    const bool engineBusy = engineFetching();
    std::vector<ModelRow> next;
    for (const auto& pack : rowOrder) {
        ModelRow row;
        row.pack = pack;
        row.name = rowName(pack);
        const auto state = packs_.find(pack);
        // A pack that hasn't been scanned yet counts as not installed.
        row.installed = state != packs_.end() && state->second.present;
        if (fetching(pack)) {
            row.phase = ModelRow::Phase::downloading;
            row.progress = fetched(pack);
        } else if (row.installed) {
            row.phase = ModelRow::Phase::installed;
            row.bytes = state->second.bytes;
        }
        // One engine-pack download at a time; the named-entity pack waits for it too.
        const bool enabled = !engineBusy && (isEngine(pack) || !fetching(pack));
        row.downloadEnabled = row.phase == ModelRow::Phase::notInstalled && enabled;
        row.redownloadEnabled = row.phase == ModelRow::Phase::installed && enabled;
        next.push_back(std::move(row));
    }
    // The list is built aside and assigned in one step.
    rows = std::move(next);
}

void TranscriptionTabModel::updatePicker()
{
    const auto& s = settings_.settings();
    const bool russian = s.language == "ru";
    // Only for Russian does the picker show the tab's choice and take input; otherwise it shows,
    // disabled, the engine resolvedEngine() gives.
    enginePicker = EnginePicker{russian ? engineChoice_ : std::string(EngineKinds::rawValue(s.resolvedEngine())), russian};
}

void TranscriptionTabModel::updateWarning()
{
    const auto ner = packs_.find(AuxModel::ruNER);
    const bool present = ner != packs_.end() && ner->second.present;
    // A pack that is downloading silences the warning even before it is installed.
    showRedactionWarning = settings_.settings().redactPII && !present && !fetching(AuxModel::ruNER);
}

} // namespace ostrel
