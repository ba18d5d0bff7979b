/*
 * Keeps the login item as one desktop entry file in a folder. registerItem builds the entry from
 * the program path and writes it atomically, status reads it back, and unregisterItem deletes it.
 * The Exec value is escaped in two layers, so a path with quotes, dollar signs or percent signs
 * still runs as one argument.
 */
#include "OstrelApp/Desktop/XdgAutostartLoginItem.hpp"

#include "OstrelApp/ServiceAgent/SystemdUnitFiles.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace ostrel {

namespace {

// Autostart entries are a few hundred bytes; anything larger is not ours.
constexpr std::uint64_t maxEntryBytes = 64 * 1024;

// Strips spaces and tabs from both ends, and a trailing carriage return, so CRLF lines compare
// like LF lines.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Hidden=true in the [Desktop Entry] group: the desktop treats the entry as deleted.
bool saysHidden(std::string_view text)
{
    // Only keys after a [Desktop Entry] header count, and the first Hidden key there decides; e.g.
    // Hidden=yes reads as not hidden.
    bool inMainGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // The last line needs no trailing newline.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (inMainGroup && eq != std::string_view::npos && trimmed(line.substr(0, eq)) == "Hidden")
            return trimmed(line.substr(eq + 1)) == "true";
    }
    return false;
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path folder) : folder_(std::move(folder)) {}

XdgAutostartLoginItem::XdgAutostartLoginItem() : XdgAutostartLoginItem(Paths::autostartDir()) {}

std::string XdgAutostartLoginItem::execValue(std::string_view program)
{
    // Quoting first, then the string escape of the backslashes it produced.
    std::string quoted = "\"";
    // The quoting pass works like this: for example, /opt/a$b becomes "/opt/a\$b" here, and the
    // loop below turns it into "/opt/a\\$b".
    for (const char c : program) {
        switch (c) {
        case '"':
        case '`':
        case '$':
        case '\\':
            quoted += '\\';
            quoted += c;
            break;
        case '%':
            // A percent sign begins a field code in Exec, so it is doubled to stand for itself.
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else
            value += c;
    }
    return value;
}

std::string XdgAutostartLoginItem::entryText(const std::filesystem::path& program)
{
    const std::string path = program.string();
    // Refused paths throw before anything is written, so registerItem leaves no file for them.
    if (auto reason = SystemdUnitFiles::refusal(path, "the program path"))
        throw std::invalid_argument(*reason);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Ostrel\n"
           "Exec=" + execValue(path) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus XdgAutostartLoginItem::status()
{
    std::error_code ec;
    // A missing file, or an error while checking for one, reads as disabled.
    if (!std::filesystem::exists(entryFile(), ec))
        return LoginItemStatus::disabled;
    const auto text = FileIO::readBounded(entryFile(), maxEntryBytes);
    // An entry we cannot read still starts nothing we can vouch for.
    if (!text || saysHidden(*text))
        return LoginItemStatus::disabled;
    return LoginItemStatus::enabled;
}

void XdgAutostartLoginItem::registerItem(const std::filesystem::path& program)
{
    const std::string text = entryText(program);
    std::error_code ec;
    // create_directories reports no error when the folder exists already.
    std::filesystem::create_directories(folder_, ec);
    if (ec)
        throw std::system_error(ec, "cannot create " + folder_.string());
    FileIO::writeAtomically(entryFile(), text, 0644);
}

void XdgAutostartLoginItem::unregisterItem()
{
    // An entry that is already gone counts as removed, so unregistering twice does not throw.
    if (::unlink(entryFile().c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "cannot remove " + entryFile().string());
}

} // namespace ostrel
