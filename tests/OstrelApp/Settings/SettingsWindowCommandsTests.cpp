/*
 * Runs the command-line tool's settings-window, models and about commands with scripted input
 * inside a temporary environment, then checks both the exact printed lines and what reached disk.
 * Each run is a separate process, so state passes between runs only through the JSON defaults file
 * and files under the temporary home. stored() reads that file back after a run. Every test is
 * skipped when the tool is not available. Because output is compared line by line, its order shows
 * which commands save, which open a confirmation and which print nothing.
 */
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>


namespace ostrel {
namespace {

OstrelSettings stored()
{
    // A fresh store over the standard defaults file on every call, so it reads what the last tool
    // run wrote rather than any cached copy.
    return UserDefaultsSettingsStore(JsonFileUserDefaults::standard()).load();
}

TEST(SettingsWindowCommands, FieldsSlidersAndLanguage)
{
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    // Trace: 32.5 and 32.6 both round to the stored 33, so only the first slider command prints
    // "saved". The view then shows position 35 beside text 33. Clearing the microphone with ""
    // also saves. "ru" only opens a restart confirmation, and cancelling it prints the picker back
    // at "system". Replaying onboarding saves. An unknown field prints an error but keeps the run
    // going, and "show" after "quit" prints nothing.
    const auto r = test::runOstrelctl("settings-window",
                                      "set redactPII true\n"
                                      "slider preRollSeconds 32.5\n"
                                      "slider preRollSeconds 32.6\n"
                                      "slider-view preRollSeconds\n"
                                      "set microphoneUID usb-1\n"
                                      "set microphoneUID \"\"\n"
                                      "ui-language system\n"
                                      "ui-language ru\n"
                                      "cancel-restart\n"
                                      "replay-onboarding\n"
                                      "set nothing 1\n"
                                      "quit\n"
                                      "show\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "saved\n"
                     "saved\n"
                     "position=35 text=33\n"
                     "saved\n"
                     "saved\n"
                     "saved\n"
                     "confirm-restart\n"
                     "picker system\n"
                     "saved\n"
                     "reopen-onboarding\n"
                     "error: no field nothing\n");
    const auto s = stored();
    EXPECT_TRUE(s.redactPII);
    EXPECT_EQ(s.preRollSeconds, 33);
    EXPECT_FALSE(s.microphoneUID.has_value());
    EXPECT_EQ(s.uiLanguage, "system");
    // Replaying onboarding stores the completion flag as false, so the next launch shows
    // onboarding again.
    EXPECT_EQ(JsonFileUserDefaults::standard()->object("com.vendrix.Ostrel.onboardingComplete"), DefaultsValue(false));
}

TEST(SettingsWindowCommands, OutOfRangeShowsTheStoredNumberAndLibraryRow)
{
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    auto s = stored();
    // The stored value is deliberately set outside the slider's range before the tool starts.
    s.watchdogSeconds = 5;
    UserDefaultsSettingsStore(JsonFileUserDefaults::standard()).save(s);
    const auto r = test::runOstrelctl("settings-window", "slider-view watchdogSeconds\nlibrary-display\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The slider is clamped to position 30, but the text still shows the stored 5, not the clamped
    // number.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "position=30 text=5");
    // The library row is displayed relative to the home directory.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, 2), "~/");
}

TEST(SettingsWindowCommands, LaunchAtLoginWritesTheAutostartEntry)
{
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    const auto r = test::runOstrelctl("settings-window", "launch-at-login on\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Each toggle saves first and then reports the new switch state; the stored flag follows it in
    // both directions.
    EXPECT_EQ(r.out, "saved\ntoggle on\n");
    EXPECT_TRUE(stored().launchAtLogin);
    const auto off = test::runOstrelctl("settings-window", "launch-at-login off\n");
    EXPECT_EQ(off.out, "saved\ntoggle off\n");
    EXPECT_FALSE(stored().launchAtLogin);
}

TEST(SettingsWindowCommands, AssistantCommandAndClaudeDesktopAlerts)
{
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    // The prefix contains a space, so the printed command must quote the tool path.
    const auto prefix = env.root() / "Ostrel App";
    env.set("OSTREL_PREFIX", prefix.string());
    const auto tool = prefix / "libexec/ostrel/ostrel";
    const auto config = env.home() / ".config" / "Claude" / "claude_desktop_config.json";

    // With no assistant config directory, mcp-command still prints the quoted add command, while
    // mcp-add reports the not-found alert.
    const auto missing = test::runOstrelctl("settings-window", "mcp-command\nmcp-add\n");
    ASSERT_EQ(missing.status, 0) << missing.err;
    EXPECT_EQ(missing.out, "claude mcp add ostrel -- \"" + tool.string() + "\" mcp\n"
                           "alert settings.mcp.desktop.notFound.title\n"
                           "body settings.mcp.desktop.notFound.body\n");

    // Claude Desktop there, the tool not: the failure alert saying this
    // version has no tool (no path), no file.
    std::filesystem::create_directories(config.parent_path());
    const auto noTool = test::runOstrelctl("settings-window", "mcp-add\n");
    EXPECT_EQ(noTool.out, "alert settings.mcp.desktop.failed.title\n"
                          "body settings.mcp.desktop.failed.body\n"
                          "detail This version of Ostrel does not include the command-line tool that AI assistants "
                          "start, so no assistant can read your sessions through it.\n");
    // A failed add must not create the configuration file.
    EXPECT_FALSE(std::filesystem::exists(config));

    // The tool only counts as present once it exists and is executable by its owner.
    test::writeFile(tool, "#!/bin/sh\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    const auto added = test::runOstrelctl("settings-window", "mcp-add\n");
    EXPECT_EQ(added.out, "alert settings.mcp.desktop.success.title\nbody settings.mcp.desktop.success.body\n");
    // A successful add writes the quoted tool path into the configuration.
    EXPECT_NE(test::readFile(config).find("\"" + tool.string() + "\""), std::string::npos);

    // A malformed configuration must produce the failure detail and be left byte-for-byte
    // unchanged, not overwritten.
    test::writeFile(config, "{not json");
    const auto failed = test::runOstrelctl("settings-window", "mcp-add\n");
    EXPECT_EQ(failed.out, "alert settings.mcp.desktop.failed.title\n"
                          "body settings.mcp.desktop.failed.body\n"
                          "detail The Claude Desktop configuration file is not a JSON object.\n");
    EXPECT_EQ(test::readFile(config), "{not json");
}

TEST(SettingsWindowCommands, TranscriptionLanguageAndEngine)
{
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env; // no pack installed
    // Trace with no pack installed: "en" saves and then asks about Whisper, and the picker becomes
    // disabled. Cancel prints nothing. Choosing GigaAM asks to download it, and cancelling returns
    // the picker to Whisper. Confirming the download saves GigaAM before opening the onboarding
    // step. Choosing Whisper saves at once. "auto" saves and then asks. The second "confirm
    // download" finds no open dialog and errors.
    const auto r = test::runOstrelctl("settings-window", "engine-picker\n"
                                                         "language en\n"
                                                         "engine-picker\n"
                                                         "confirm cancel\n"
                                                         "language ru\n"
                                                         "engine gigaam\n"
                                                         "confirm cancel\n"
                                                         "engine gigaam\n"
                                                         "confirm download\n"
                                                         "engine whisper\n"
                                                         "language auto\n"
                                                         "confirm download\n"
                                                         "confirm download\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "value=whisper enabled=yes\n"
                     "saved\n"
                     "confirm-whisper-for-language\n"
                     "value=whisper enabled=no\n"
                     "saved\n"
                     "confirm-download-gigaam\n"
                     "picker whisper\n"
                     "confirm-download-gigaam\n"
                     "saved\n"
                     "open-onboarding-model gigaam\n"
                     "saved\n"
                     "saved\n"
                     "confirm-whisper-for-language\n"
                     "open-onboarding-model whisper\n"
                     "error: no confirmation is shown\n");
    const auto s = stored();
    EXPECT_EQ(s.language, "auto");
    EXPECT_EQ(s.sttEngine, "whisper");
}

TEST(SettingsWindowCommands, ModelRowsInTheTabsOrder)
{
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    // Creates only the marker files of the Whisper pack, each 5000 bytes, which is enough for the
    // pack to count as installed.
    const auto pack = ModelCatalog::modelDir(EngineKind::whisper, ModelCatalog::modelsRoot());
    for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers) {
        std::filesystem::create_directories((pack / marker).parent_path());
        std::ofstream(pack / marker) << std::string(5000, 'w');
    }
    const auto r = test::runOstrelctl("models rows");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 3u);
    // A missing pack reports null bytes, not zero.
    EXPECT_EQ(rows[0], nlohmann::json({{"pack", "gigaam"}, {"name", "GigaAM v3"}, {"installed", false}, {"bytes", nullptr}}));
    EXPECT_EQ(rows[1]["pack"], "whisper");
    EXPECT_EQ(rows[1]["installed"], true);
    // The expected size is taken from the catalog's own on-disk measure, which may differ from
    // 5000 times the marker count.
    EXPECT_EQ(rows[1]["bytes"], *ModelCatalog::onDiskBytes(EngineKind::whisper, ModelCatalog::modelsRoot()));
    EXPECT_EQ(rows[2]["pack"], "ruNER");
    EXPECT_EQ(rows[2]["installed"], false);
    // JSON equality ignores key order, so the raw text is checked to pin the printed key order
    // too.
    EXPECT_TRUE(r.out.starts_with(R"([{"pack":"gigaam","name":"GigaAM v3","installed":false,"bytes":null})")) << r.out;
}

TEST(AboutCommand, VersionAndCreditLines)
{
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    // A fixed messages locale keeps the output independent of the machine running the test.
    env.setMessagesLocale("en_GB.UTF-8");
    const auto plain = test::runOstrelctl("about");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto json = nlohmann::json::parse(plain.out);
    EXPECT_EQ(json["versionLine"], nlohmann::json::parse(R"({"key":"about.version","args":[")" OSTREL_VERSION R"("]})"));
    EXPECT_EQ(json["builtOn"]["links"].size(), 2u);

    // The template keeps its second %@ literal, and only the first is replaced by the author.
    const auto given = test::runOstrelctl("about --no-version --build 42 --built-on '%@ and %@ with AI Sage' --author 'Аня'");
    ASSERT_EQ(given.status, 0) << given.err;
    const auto line = nlohmann::json::parse(given.out);
    EXPECT_EQ(line["versionLine"]["key"], "about.versionAndBuild");
    EXPECT_EQ(line["versionLine"]["args"][1], "42");
    EXPECT_EQ(line["builtOn"]["text"], "Аня and %@ with AI Sage");
    // Offsets count characters, not UTF-8 bytes. The three-letter Cyrillic author gives length 3
    // (6 bytes), and the second link starts at 16: 3 + " and " (5) + "%@" (2) + " with " (6).
    EXPECT_EQ(line["builtOn"]["links"], nlohmann::json::parse(R"([
        {"start":0,"length":3,"url":"https://huggingface.co/salute-developers"},
        {"start":16,"length":7,"url":"https://huggingface.co/ai-sage"}])"));
    // Giving a version together with --no-version is a usage error and exits with status 2.
    EXPECT_EQ(test::runOstrelctl("about --version 1 --no-version").status, 2);
}

} // namespace
} // namespace ostrel
