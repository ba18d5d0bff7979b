/*
 * Drives TranscriptionTabModel over a real ModelDownloadManager whose transfers are scripted: each
 * transfer blocks on its worker until the test says how it ends, and finish() then pumps the test
 * main loop so the tab sees the result. The fixture wires the tab's seams (downloads, logs folder,
 * file viewer, onboarding and diagnostics callbacks) and records every save and callback into one
 * ordered events list. Tests install packs by writing marker files under a temporary models root,
 * then check rows, button states, errors, confirmations and stored settings. Rows are indexed as
 * GigaAM, Whisper, then the named-entity pack.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/Settings/CountingStore.hpp"
#include "OstrelApp/Settings/TranscriptionTabModel.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "OstrelPlatform/Net/OstrelDownloadError.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestMainLoop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Phase = ModelRow::Phase;

using test::CountingStore;

// Records revealed paths in call order instead of opening them.
struct RecordingViewer final : FileViewer {
    std::vector<fs::path> revealed;
    void reveal(const fs::path& path) override { revealed.push_back(path); }
};

void install(const ModelPack& pack, const fs::path& root, const std::string& content = "data")
{
    // A pack counts as present when all of its marker files exist; the content sets each file's
    // size.
    for (const auto& marker : ModelPacks::spec(pack).markers) {
        const fs::path file = ModelPacks::modelDir(pack, root) / marker;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << content;
    }
}

// Transfers the test ends by hand, each on the manager's worker.
class ScriptedTransfers {
public:
    enum class Outcome { install, fail, nothing };

    ModelDownloadManager::Transfer transfer()
    {
        // Reports half progress at once, so tests can wait on a visible bar before ending the
        // transfer.
        return [this](const ModelSpec& spec, const fs::path& into, const std::function<void(double)>& progress,
                      std::stop_token stop) {
            progress(0.5);
            std::unique_lock guard(lock_);
            ++started_[spec.dirName];
            // The stop-token overload of wait is why the condition variable is the _any kind. A
            // stop request makes wait return false, and the transfer ends as cancelled.
            if (!wake_.wait(guard, stop, [&] { return outcomes_.count(spec.dirName) != 0; }))
                throw OstrelDownloadError::cancelled();
            const Outcome outcome = outcomes_[spec.dirName];
            // Each outcome is consumed once, so a later transfer of the same pack waits again for
            // a new finish().
            outcomes_.erase(spec.dirName);
            guard.unlock();
            if (outcome == Outcome::fail)
                throw OstrelDownloadError::httpStatus(404, "model.bin");
            // Outcome::nothing returns normally without writing markers, so the pack stays missing
            // with no error.
            if (outcome == Outcome::install) {
                for (const auto& marker : spec.markers) {
                    fs::create_directories((into / marker).parent_path());
                    std::ofstream(into / marker) << "m";
                }
            }
        };
    }

    void finish(const ModelPack& pack, Outcome outcome)
    {
        std::lock_guard guard(lock_);
        // Keyed by directory name, the same key the waiting transfer checks.
        outcomes_[ModelPacks::spec(pack).dirName] = outcome;
        wake_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::map<std::string, Outcome> outcomes_;
    std::map<std::string, int> started_;
};

class TranscriptionTabTest : public ::testing::Test {
protected:
    TranscriptionTabTest()
    {
        // Every seam points at fixture members, so tabs built in tests share the manager, viewer
        // and events list.
        seams.downloads = &manager;
        seams.logsDir = tmp / "state/logs";
        seams.fileViewer = &viewer;
        seams.onOpenOnboardingModelStep = [this](EngineKind e) { events.push_back("onboarding " + std::string(EngineKinds::rawValue(e))); };
        seams.onOpenAudioDiagnostics = [this] { events.push_back("diagnostics"); };
        settings.onSaved = [this] { events.push_back("saved"); };
    }

    ModelDownloadManager::Options scripted()
    {
        ModelDownloadManager::Options o;
        o.transfer = transfers.transfer();
        return o;
    }

    // Ends the pack's transfer and waits until the tab has seen the end.
    void finish(const ModelPack& pack, ScriptedTransfers::Outcome outcome)
    {
        transfers.finish(pack, outcome);
        // Runs queued main-loop work until the manager no longer lists the pack. The tab's
        // completion handling has therefore run before the next assertion.
        main.runUntil([&] { return !manager.isDownloading(pack); });
    }

    // Returns a copy taken at call time, so it must be called again after every change.
    ModelRow row(TranscriptionTabModel& tab, size_t i) { return tab.rows.get().at(i); }

    test::TempDir tmp;
    fs::path root = tmp / "models";
    test::TestMainLoop main;
    ScriptedTransfers transfers;
    // Declared after main and transfers, so it is built after them and destroyed before them; its
    // worker's transfer refers to transfers.
    ModelDownloadManager manager{main, root, scripted()};
    CountingStore store;
    SettingsModel settings{store};
    RecordingViewer viewer;
    std::vector<std::string> events;
    TranscriptionTabSeams seams;
};

TEST_F(TranscriptionTabTest, LanguageAndEngineRule)
{
    struct Case {
        const char* name;
        std::string language, engine;  // stored before
        std::vector<ModelPack> installed;
        std::function<void(TranscriptionTabModel&)> act;
        std::vector<std::string> events; // saves and shown dialogs, in order
        std::string storedLanguage, storedEngine;
        EnginePicker picker;
    };
    const Case cases[] = {
        {"en shows Whisper, disabled, and keeps the engine", "ru", "gigaam", {EngineKind::whisper},
         [](auto& t) { t.chooseLanguage("en"); }, {"saved"}, "en", "gigaam", {"whisper", false}},
        {"back to ru shows the stored engine", "en", "gigaam", {},
         [](auto& t) { t.chooseLanguage("ru"); }, {"saved"}, "ru", "gigaam", {"gigaam", true}},
        {"auto without Whisper: saved first, then asked; cancel keeps auto", "ru", "whisper", {},
         [](auto& t) { t.chooseLanguage("auto"); t.confirmLanguage(false); },
         {"saved", "ask whisper", "closed whisper"}, "auto", "whisper", {"whisper", false}},
        {"en without Whisper, download: the onboarding's Whisper step", "ru", "whisper", {},
         [](auto& t) { t.chooseLanguage("en"); t.confirmLanguage(true); },
         {"saved", "ask whisper", "onboarding whisper", "closed whisper"}, "en", "whisper", {"whisper", false}},
        {"ru never asks, GigaAM missing or not", "en", "gigaam", {},
         [](auto& t) { t.chooseLanguage("ru"); }, {"saved"}, "ru", "gigaam", {"gigaam", true}},
        {"GigaAM installed: stored at once", "ru", "whisper", {EngineKind::gigaam},
         [](auto& t) { t.chooseEngine("gigaam"); }, {"saved"}, "ru", "gigaam", {"gigaam", true}},
        {"Whisper: stored at once, its pack not consulted", "ru", "gigaam", {},
         [](auto& t) { t.chooseEngine("whisper"); }, {"saved"}, "ru", "whisper", {"whisper", true}},
        {"GigaAM missing, cancel: nothing stored, the picker goes back", "ru", "whisper", {},
         [](auto& t) { t.chooseEngine("gigaam"); t.confirmGigaam(false); },
         {"ask gigaam", "closed gigaam"}, "ru", "whisper", {"whisper", true}},
        {"GigaAM missing, download: stored, then the onboarding's GigaAM step", "ru", "whisper", {},
         [](auto& t) { t.chooseEngine("gigaam"); t.confirmGigaam(true); },
         {"ask gigaam", "saved", "onboarding gigaam", "closed gigaam"}, "ru", "gigaam", {"gigaam", true}},
    };
    // Each case starts from a cleared models root and a reset store, with its own SettingsModel.
    for (const auto& c : cases) {
        fs::remove_all(root);
        for (const auto& pack : c.installed)
            install(pack, root);
        store = {};
        store.value.language = c.language;
        store.value.sttEngine = c.engine;
        SettingsModel model(store);
        model.onSaved = [this] { events.push_back("saved"); };
        TranscriptionTabModel tab(model, seams);
        tab.show();
        // Cleared after show(), so only events caused by the case's action are compared.
        events.clear();
        const Subscription a = tab.confirmWhisperForLanguage.observe(
            [this](bool shown) { events.push_back(shown ? "ask whisper" : "closed whisper"); });
        const Subscription b = tab.confirmDownloadGigaam.observe(
            [this](bool shown) { events.push_back(shown ? "ask gigaam" : "closed gigaam"); });
        c.act(tab);
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(store.value.language, c.storedLanguage) << c.name;
        EXPECT_EQ(store.value.sttEngine, c.storedEngine) << c.name;
        EXPECT_EQ(tab.enginePicker.get(), c.picker) << c.name;
    }
}

// The control moves over step indices: every position is a multiple of 10
// from 10 to 600, and each new value is saved once.
TEST_F(TranscriptionTabTest, IdleSliderStoresMultiplesOfTenEachSaved)
{
    TranscriptionTabModel tab(settings, seams);
    auto& slider = tab.idleUnload();
    // 59 is the last step index, so there are 60 positions: index p stores 10 + 10·p, giving 10 at
    // 0 and 600 at 59.
    ASSERT_EQ(slider.positions(), 59);
    std::vector<int64_t> stored;
    // Walks from 59 down to 0, so the stored value steps from 600 to 10. A position that changes
    // the value must save exactly once, and an unchanged one not at all.
    for (int position = slider.positions(); position >= 0; --position) {
        const int saves = store.saves;
        const bool changed = slider.positionChanged(position);
        EXPECT_EQ(store.saves, changed ? saves + 1 : saves) << position;
        stored.push_back(store.value.idleUnloadSeconds);
    }
    EXPECT_EQ(stored.front(), 600);
    EXPECT_EQ(stored.back(), 10);
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(stored[i], 600 - int64_t(i) * 10);
    // 60 positions give 60 saves, minus one when the default is already 600, because the first
    // position then changes nothing.
    EXPECT_EQ(store.saves, 60 - (OstrelSettings::defaults().idleUnloadSeconds == 600 ? 1 : 0));
}

TEST_F(TranscriptionTabTest, RedactionWarningFollowsTheNamedEntityPack)
{
    TranscriptionTabModel tab(settings, seams);
    tab.show();
    // The warning needs PII redaction on while the named-entity pack is missing.
    EXPECT_FALSE(tab.showRedactionWarning.get());
    tab.setRedactPII(true);
    EXPECT_TRUE(store.value.redactPII);
    EXPECT_TRUE(tab.showRedactionWarning.get());
    tab.downloadNER();
    EXPECT_FALSE(tab.showRedactionWarning.get()) << "hidden while the pack downloads";
    finish(AuxModel::ruNER, ScriptedTransfers::Outcome::install);
    EXPECT_FALSE(tab.showRedactionWarning.get());
    EXPECT_TRUE(row(tab, 2).installed);
    // With redaction off, the warning stays hidden whatever the pack state is.
    tab.setRedactPII(false);
    EXPECT_FALSE(tab.showRedactionWarning.get());
}

// Which buttons work while an engine pack or the named-entity pack downloads,
// whoever started the transfer.
TEST_F(TranscriptionTabTest, ButtonsDuringDownloads)
{
    install(EngineKind::gigaam, root);
    TranscriptionTabModel tab(settings, seams);
    tab.show();
    struct Expect {
        Phase phase;
        bool download, redownload;
    };
    const auto check = [&](const char* when, std::array<Expect, 3> expected) {
        for (size_t i = 0; i < 3; ++i) {
            const auto r = row(tab, i);
            EXPECT_EQ(r.phase, expected[i].phase) << when << " row " << i;
            EXPECT_EQ(r.downloadEnabled, expected[i].download) << when << " row " << i;
            EXPECT_EQ(r.redownloadEnabled, expected[i].redownload) << when << " row " << i;
        }
    };
    // Idle: the installed GigaAM row offers only a re-download, and the missing rows offer only a
    // download.
    check("idle", {{{Phase::installed, false, true}, {Phase::notInstalled, true, false}, {Phase::notInstalled, true, false}}});

    tab.download(EngineKind::whisper);
    // An engine download disables every button, the named-entity row's included.
    check("Whisper downloading", {{{Phase::installed, false, false}, {Phase::downloading, false, false},
                                   {Phase::notInstalled, false, false}}});
    // Waits until the 0.5 progress reported by the transfer reaches the row.
    main.runUntil([&] { return row(tab, 1).progress == 0.5; });
    finish(EngineKind::whisper, ScriptedTransfers::Outcome::install);

    tab.downloadNER();
    // A named-entity download leaves the installed engine rows' re-download buttons enabled.
    check("named entities downloading", {{{Phase::installed, false, true}, {Phase::installed, false, true},
                                          {Phase::downloading, false, false}}});
    fs::remove_all(ModelPacks::modelDir(EngineKind::whisper, root));
    // Whisper's folder was removed behind the tab's back, so a refresh is needed before the
    // onboarding starts it again.
    tab.refreshModelState();
    // The onboarding starts Whisper while the named-entity pack downloads: both bars.
    const Subscription onboarding = manager.download(EngineKind::whisper, {});
    // A transfer started directly on the manager shows as downloading just like one started from
    // the tab.
    check("both", {{{Phase::installed, false, false}, {Phase::downloading, false, false}, {Phase::downloading, false, false}}});
    finish(AuxModel::ruNER, ScriptedTransfers::Outcome::install);
    finish(EngineKind::whisper, ScriptedTransfers::Outcome::install);
    check("done", {{{Phase::installed, false, true}, {Phase::installed, false, true}, {Phase::installed, false, true}}});
}

TEST_F(TranscriptionTabTest, FailureLineShowsTheErrorAndClearsWhenTheNextEngineDownloadStarts)
{
    TranscriptionTabModel tab(settings, seams);
    tab.show();
    tab.download(EngineKind::gigaam);
    finish(EngineKind::gigaam, ScriptedTransfers::Outcome::fail);
    // The failure in the user's words, by the rule the onboarding follows too; not the downloader's text.
    EXPECT_EQ(tab.downloadError.get(), DownloadFailures::text(AppStrings::shared(), DownloadFailure::notOnServer));
    EXPECT_EQ(tab.downloadError.get()->find("model.bin"), std::string::npos);
    EXPECT_EQ(row(tab, 0).phase, Phase::notInstalled);
    EXPECT_FALSE(tab.nerDownloadError.get());
    tab.download(EngineKind::whisper); // the other engine clears it too
    EXPECT_FALSE(tab.downloadError.get());
    // Returns without markers: no error, and the row stays missing.
    finish(EngineKind::whisper, ScriptedTransfers::Outcome::nothing); // an empty listing: no error, still missing
    EXPECT_FALSE(tab.downloadError.get());
    EXPECT_EQ(row(tab, 1).phase, Phase::notInstalled);

    tab.downloadNER();
    finish(AuxModel::ruNER, ScriptedTransfers::Outcome::fail);
    // A named-entity failure goes to its own error and leaves the engine error empty.
    EXPECT_TRUE(tab.nerDownloadError.get());
    EXPECT_FALSE(tab.downloadError.get());
}

TEST_F(TranscriptionTabTest, RowsFromDisk)
{
    TranscriptionTabModel tab(settings, seams);
    tab.show();
    EXPECT_EQ(row(tab, 0).name, "GigaAM v3");
    EXPECT_EQ(row(tab, 1).name, "Whisper Tarvik Turbo v3");
    EXPECT_EQ(row(tab, 2).pack, ModelPack(AuxModel::ruNER));

    install(EngineKind::gigaam, root);
    fs::remove(ModelPacks::modelDir(EngineKind::gigaam, root) / ModelCatalog::spec(EngineKind::gigaam).markers.back());
    // Empty marker files still count as installed but occupy no allocated bytes, so the size is
    // empty rather than zero.
    install(EngineKind::whisper, root, ""); // empty files: no allocated bytes
    install(AuxModel::ruNER, root, std::string(10000, 'n'));
    tab.refreshModelState();
    EXPECT_EQ(row(tab, 0).phase, Phase::notInstalled) << "a missing marker";
    EXPECT_FALSE(row(tab, 0).bytes);
    EXPECT_EQ(row(tab, 1).phase, Phase::installed);
    EXPECT_FALSE(row(tab, 1).bytes) << "zero bytes: an empty size text";
    EXPECT_EQ(row(tab, 2).phase, Phase::installed);
    // Size is checked as a lower bound because on-disk allocation can exceed the 10000 bytes
    // written per marker.
    EXPECT_GE(row(tab, 2).bytes.value_or(0), 30000);
}

TEST_F(TranscriptionTabTest, RevealCreatesTheFolderAndShowsIt)
{
    install(EngineKind::whisper, root);
    TranscriptionTabModel tab(settings, seams);
    tab.show();
    const fs::path pack = ModelPacks::modelDir(EngineKind::whisper, root);
    fs::remove_all(pack); // removed outside the program
    // Revealing recreates the missing folder so the viewer has something to show.
    tab.revealPack(EngineKind::whisper);
    EXPECT_TRUE(fs::is_directory(pack));
    // The row is refreshed only on demand, so it keeps its old phase here.
    EXPECT_EQ(row(tab, 1).phase, Phase::installed) << "until the next refresh";
    tab.refreshModelState();
    EXPECT_EQ(row(tab, 1).phase, Phase::notInstalled);

    ASSERT_FALSE(fs::exists(seams.logsDir));
    // The logs folder is also created on demand before being revealed.
    tab.revealLogs();
    EXPECT_TRUE(fs::is_directory(seams.logsDir));
    // Reveals reach the viewer in call order.
    EXPECT_EQ(viewer.revealed, (std::vector<fs::path>{pack, seams.logsDir}));
    tab.openDiagnostics();
    EXPECT_EQ(events, std::vector<std::string>{"diagnostics"});
}

TEST_F(TranscriptionTabTest, ConfirmedDeleteLeavesThePackMissingAndDownloadsNothing)
{
    install(EngineKind::whisper, root);
    install(AuxModel::ruNER, root);
    TranscriptionTabModel tab(settings, seams);
    tab.show();
    // A re-download request only opens the confirmation for that pack; nothing is deleted yet.
    tab.requestRedownload(EngineKind::whisper);
    EXPECT_EQ(tab.confirmRedownload.get(), ModelPack(EngineKind::whisper));
    tab.answerRedownload(false);
    EXPECT_FALSE(tab.confirmRedownload.get());
    EXPECT_TRUE(fs::exists(ModelPacks::modelDir(EngineKind::whisper, root)));

    tab.requestRedownload(EngineKind::whisper);
    tab.answerRedownload(true);
    // Confirming deletes the pack folder and starts no transfer; the user has to download again
    // explicitly.
    EXPECT_FALSE(fs::exists(ModelPacks::modelDir(EngineKind::whisper, root)));
    EXPECT_EQ(row(tab, 1).phase, Phase::notInstalled);
    EXPECT_TRUE(manager.active().empty()) << "nothing downloads by itself";

    // A transfer that began while the question was shown keeps its folder.
    tab.requestRedownload(AuxModel::ruNER);
    const Subscription onboarding = manager.download(AuxModel::ruNER, {});
    // Because the manager is already downloading the pack, the confirmed delete leaves its folder
    // in place.
    tab.answerRedownload(true);
    EXPECT_TRUE(fs::exists(ModelPacks::modelDir(AuxModel::ruNER, root)));
    // Lets the blocked transfer end so the manager's worker is idle before teardown.
    finish(AuxModel::ruNER, ScriptedTransfers::Outcome::install);
}

} // namespace
} // namespace ostrel
