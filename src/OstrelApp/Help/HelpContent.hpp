// The help window's content as data: six sections of plain rows (title and
// detail keys), the command-line section's seven commands and the location
// section. Everything shown is a string key except the library path.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::HelpContent {

struct Row {
    std::string_view titleKey;
    std::string_view detailKey;
};

struct Command {
    std::string_view name;
    std::string_view cmdKey;
    std::string_view detailKey;
};

enum class SectionKind { rows, commands, location };

struct Section {
    std::string_view headingKey;
    SectionKind kind;
    std::span<const Row> rows; // plain rows only
};

inline constexpr std::string_view titleKey = "help.title";
inline constexpr std::string_view introKey = "help.intro";
inline constexpr std::string_view cliIntroKey = "help.cli.intro";
// Stands for the intro and the commands in a build without the tool.
inline constexpr std::string_view toolAbsentKey = "settings.mcp.toolAbsent";
inline constexpr std::string_view copyKey = "help.cli.copy";
inline constexpr std::string_view locationNoteKey = "help.location.note";
inline constexpr std::string_view locationOpenKey = "help.location.open";
// The install line names the tool by its path: the "%@" of its text.
inline constexpr std::string_view installCommand = "install";

const std::array<Section, 6>& sections();
const std::array<Command, 7>& commands();
// Every key the window looks up, in the order shown.
std::vector<std::string_view> keys();

} // namespace ostrel::HelpContent
