/*
 * Checks the service path, quotes it as one ExecStart argument and puts it into the compiled-in
 * service template. refusal walks the path with sequenceLength and rejects relative paths,
 * malformed UTF-8 and control characters. quoteExecPath calls refusal, then escapes the characters
 * systemd treats specially. render and execStartLine both build the path through quoteExecPath, so
 * the line installed and the line later compared against it match. The socket template is returned
 * unchanged.
 */
#include "OstrelApp/ServiceAgent/SystemdUnitFiles.hpp"

#include <cstdint>

namespace ostrel {

namespace {

constexpr std::string_view placeholder = "@OSTREL_SERVICE_EXEC@";

// Length of the UTF-8 sequence at text[i], or 0 when it is not well formed
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t sequenceLength(std::string_view text, std::size_t i, char32_t& code)
{
    // Bytes are read as unsigned, so lead bytes of 0x80 and above compare correctly against the
    // masks.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // Example: "é" is 0xC3 0xA9. The lead gives length 2 and code 0x03, the continuation gives
    // (0x03<<6)|0x29 = 0xE9, which is at least min 0x80, so it is accepted.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        // A lone continuation byte (0x80–0xBF) or a lead of 0xF8 and above.
        return 0;
    }
    // A sequence cut off by the end of the text.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms fail the min test: 0xC0 0x80 decodes to 0, which is below 0x80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::optional<std::string> SystemdUnitFiles::refusal(std::string_view path, std::string_view subject)
{
    const std::string what(subject);
    if (path.empty() || path.front() != '/')
        return what + " is not absolute";
    for (std::size_t i = 0; i < path.size();) {
        char32_t code = 0;
        const std::size_t length = sequenceLength(path, i, code);
        if (length == 0)
            return what + " is not valid UTF-8";
        // The test is on the decoded code point, so C1 controls written as two-byte UTF-8 are
        // refused along with C0 and DEL.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            return what + " holds a control character";
        i += length;
    }
    return std::nullopt;
}

std::string SystemdUnitFiles::quoteExecPath(std::string_view path)
{
    if (auto reason = refusal(path))
        throw UnitPathError(*reason);
    std::string out = "\"";
    // Escaping byte by byte is enough, because every byte of a multi-byte UTF-8 sequence is 0x80
    // or above and never matches these cases. Example: /opt/a%b$c becomes "/opt/a%%b$$c".
    for (const char c : path) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

std::string SystemdUnitFiles::execStartLine(const std::filesystem::path& executable)
{
    return "ExecStart=" + quoteExecPath(executable.native());
}

SystemdUnitFiles::Units SystemdUnitFiles::render(const std::filesystem::path& executable)
{
    const std::string quoted = quoteExecPath(executable.native());
    // Only directives take the path; the comments that name the placeholder stay.
    std::string service;
    std::string_view rest = serviceTemplate;
    // Each line keeps its newline, so joining the lines reproduces the template exactly.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string line(rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1));
        rest.remove_prefix(line.size());
        // Lines starting with '#' or ';' are systemd comments and keep the placeholder text.
        if (!line.empty() && line.front() != '#' && line.front() != ';') {
            // The search resumes after the inserted text, so a path that itself contains the
            // placeholder is not replaced again.
            for (std::size_t at = line.find(placeholder); at != std::string::npos;
                 at = line.find(placeholder, at + quoted.size()))
                line.replace(at, placeholder.size(), quoted);
        }
        service += line;
    }
    return Units{std::string(socketTemplate), std::move(service)};
}

} // namespace ostrel
