/*
 * Holds the help window's fixed tables: four sections of title and detail key pairs, the seven
 * command-line entries, and the order in which the six sections appear. sections() and commands()
 * return function-local tables built on first call, and the row sections' spans point into the
 * arrays here. keys() walks the same tables in display order to list every key the window looks
 * up, which is what HelpModel::missingKeys checks a language's table against.
 */
#include "OstrelApp/Help/HelpContent.hpp"

namespace ostrel::HelpContent {

namespace {

// Each array backs one section's span in sections(), so its rows show in this order.
constexpr Row basics[] = {
    {"help.basics.record.title", "help.basics.record.detail"},
    {"help.basics.micOnly.title", "help.basics.micOnly.detail"},
    {"help.basics.import.title", "help.basics.import.detail"},
    {"help.basics.menubar.title", "help.basics.menubar.detail"},
};

constexpr Row recording[] = {
    {"help.recording.mic.title", "help.recording.mic.detail"},
    {"help.recording.preRoll.title", "help.recording.preRoll.detail"},
    {"help.recording.watchdog.title", "help.recording.watchdog.detail"},
    {"help.recording.minDuration.title", "help.recording.minDuration.detail"},
    {"help.recording.quality.title", "help.recording.quality.detail"},
    {"help.recording.echo.title", "help.recording.echo.detail"},
    {"help.recording.consent.title", "help.recording.consent.detail"},
};

constexpr Row transcription[] = {
    {"help.transcription.language.title", "help.transcription.language.detail"},
    {"help.transcription.engines.title", "help.transcription.engines.detail"},
    {"help.transcription.speakers.title", "help.transcription.speakers.detail"},
    {"help.transcription.memory.title", "help.transcription.memory.detail"},
};

constexpr Row app[] = {
    {"help.app.interfaceLanguage.title", "help.app.interfaceLanguage.detail"},
    {"help.app.launch.title", "help.app.launch.detail"},
    {"help.app.notifications.title", "help.app.notifications.detail"},
    {"help.app.shortcuts.title", "help.app.shortcuts.detail"},
    {"help.app.cleanup.title", "help.app.cleanup.detail"},
};

} // namespace

// The commands and location sections carry empty spans: their content comes from commands() and
// the fixed keys of the header, which the view and keys() pick by the section's kind.
const std::array<Section, 6>& sections()
{
    // Built on first call and kept for the program's life, so the returned reference stays valid.
    static const std::array<Section, 6> table{{
        {"help.section.basics", SectionKind::rows, basics},
        {"help.section.recording", SectionKind::rows, recording},
        {"help.section.transcription", SectionKind::rows, transcription},
        {"help.section.app", SectionKind::rows, app},
        {"help.section.cli", SectionKind::commands, {}},
        {"help.section.location", SectionKind::location, {}},
    }};
    return table;
}

const std::array<Command, 7>& commands()
{
    // The first field is matched against installCommand; only that row's text gets the tool's
    // path.
    static const std::array<Command, 7> table{{
        {"install", "help.cli.install.cmd", "help.cli.install.detail"},
        {"transcribe", "help.cli.transcribe.cmd", "help.cli.transcribe.detail"},
        {"list", "help.cli.list.cmd", "help.cli.list.detail"},
        {"show", "help.cli.show.cmd", "help.cli.show.detail"},
        {"open", "help.cli.open.cmd", "help.cli.open.detail"},
        {"settings", "help.cli.settings.cmd", "help.cli.settings.detail"},
        {"mcp", "help.cli.mcp.cmd", "help.cli.mcp.detail"},
    }};
    return table;
}

std::vector<std::string_view> keys()
{
    // "win.help" leads the list, ahead of the page's own title and intro.
    std::vector<std::string_view> result{"win.help", titleKey, introKey};
    for (const auto& section : sections()) {
        result.push_back(section.headingKey);
        for (const auto& row : section.rows) {
            result.push_back(row.titleKey);
            result.push_back(row.detailKey);
        }
        // Both copyKey and toolAbsentKey are listed whatever is installed, so a language's table
        // is checked for either state of the section.
        if (section.kind == SectionKind::commands) {
            result.push_back(cliIntroKey);
            for (const auto& command : commands()) {
                result.push_back(command.cmdKey);
                result.push_back(command.detailKey);
            }
            result.push_back(copyKey);
            result.push_back(toolAbsentKey);
        } else if (section.kind == SectionKind::location) {
            result.push_back(locationNoteKey);
            result.push_back(locationOpenKey);
        }
    }
    return result;
}

} // namespace ostrel::HelpContent
