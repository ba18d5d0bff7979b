/*
 * Builds the on-disk and in-memory inputs the menu tests need: string tables from the bundled
 * resources, fixed UTC times, session folders holding a meta.json derived from a SessionSpec,
 * model packs made of marker files, and menu callbacks that log each call as a text line.
 * writeSession relies on metaFor for the file's contents. recordCalls writes into a vector the
 * caller owns, which must stay alive as long as the callbacks can fire.
 */
#include "MenuFixtures.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuActionRouter.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

namespace fs = std::filesystem;

namespace ostrel::test {

AppStrings bundledAppStrings(const char* language)
{
    // Reads from the source tree through OSTREL_SOURCE_DIR, so the tests see the tables the app
    // ships whatever the working directory.
    return AppStrings::load(fs::path(OSTREL_SOURCE_DIR) / "resources" / "OstrelApp.bundle", language);
}

std::chrono::system_clock::time_point march5(int hour, int minute)
{
    // 2024-03-05T00:00:00Z
    return std::chrono::system_clock::from_time_t(1'709'596'800) + std::chrono::hours(hour)
        + std::chrono::minutes(minute);
}

SessionMeta metaFor(const SessionSpec& spec)
{
    // Only the name, kind, times, app, external path, status, speakers and viewed flag come from
    // the spec. Language, hash and the two-channel audio layout are the same for every session,
    // and the id equals the folder name.
    SessionMeta meta;
    meta.id = spec.name;
    meta.kind = spec.kind;
    meta.createdAt = spec.createdAt;
    meta.durationSeconds = spec.durationSeconds;
    meta.language = "ru";
    meta.source.appId = spec.appId;
    meta.source.externalPath = spec.externalPath;
    // The session counts as external exactly when the spec names an external path.
    meta.source.externalSource = spec.externalPath.has_value();
    // 64 characters, the length of a hex SHA-256 digest.
    meta.source.sha256 = std::string(64, 'a');
    meta.audio.format = "m4a";
    meta.audio.channels = 2;
    meta.audio.channelLayout = "L=mic R=system";
    meta.transcript.status = spec.status;
    meta.transcript.speakersCount = spec.speakers;
    meta.viewed = spec.viewed;
    return meta;
}

fs::path writeSession(const fs::path& root, const SessionSpec& spec)
{
    const fs::path folder = root / spec.name;
    fs::create_directories(folder);
    // Replaces the folder's permission bits with owner read, write and execute only.
    fs::permissions(folder, fs::perms::owner_all);
    SessionMetaFile::write(folder, metaFor(spec));
    return folder;
}

void writeModelPack(const fs::path& modelsRoot, EngineKind engine)
{
    const fs::path dir = ModelCatalog::modelDir(engine, modelsRoot);
    // Writes one file holding "x" for each marker the catalog lists for the engine, inside that
    // engine's model directory.
    for (const auto& marker : ModelCatalog::spec(engine).markers)
        writeFile(dir / marker, "x");
}

void recordCalls(MenuCallbacks& callbacks, std::vector<std::string>& calls)
{
    // Each callback captures the caller's vector by reference and its label pointer by value, so
    // labels must outlive the callbacks, as string literals do.
    auto plain = [&](const char* name) { return [&calls, name] { calls.push_back(name); }; };
    auto withFolder = [&](const char* name) {
        return [&calls, name](const fs::path& f) { calls.push_back(std::string(name) + " " + f.string()); };
    };
    callbacks.onContextAction = plain("context");
    callbacks.onSetLanguage = [&](const std::string& code) { calls.push_back("language " + code); };
    callbacks.onRevealSession = withFolder("reveal");
    callbacks.onCopyTranscript = withFolder("copy");
    callbacks.onOpenTranscript = withFolder("open");
    callbacks.onOpenTranscriptExternal = withFolder("external");
    callbacks.onReTranscribe = withFolder("again");
    callbacks.onDownloadMissingModel = [&](const std::string& e) { calls.push_back("download " + e); };
    callbacks.onReTranscribeEngine = [&](const fs::path& f, const std::string& e) {
        calls.push_back("engine " + f.string() + " " + e);
    };
    callbacks.onOpenLibraryFolder = plain("folder");
    callbacks.onOpenSettings = plain("settings");
    callbacks.onOpenHelp = plain("help");
    callbacks.onQuit = plain("quit");
    callbacks.onPromptYes = plain("yes");
    callbacks.onPromptNo = plain("no");
    callbacks.onGrantPermissions = plain("grant");
    callbacks.onInstallUpdate = plain("update");
    // Cancellation is logged too, as "cancel".
    callbacks.onCancelTranscription = plain("cancel");
}

} // namespace ostrel::test
