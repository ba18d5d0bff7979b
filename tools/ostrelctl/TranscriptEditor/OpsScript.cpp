#include "OpsScript.hpp"

#include "Command.hpp"

#include "OstrelCore/Text/UTF8.hpp"

#include <cstdlib>

namespace ostrelctl {
namespace {

// Reads exactly four hex digits at `at`, in either case; fewer remaining characters or a non-hex
// digit gives false, and "00e9" gives 0xE9.
bool hex4(std::string_view s, std::size_t at, char32_t& value)
{
    if (at + 4 > s.size())
        return false;
    value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = s[k];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        value = value * 16 + static_cast<char32_t>(d);
    }
    return true;
}

std::vector<std::string> splitLine(std::string_view line, int number)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    const auto fail = [number](std::string message) { throw ScriptError{number, std::move(message)}; };
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        if (line[i] == '#')
            break;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    word += c;
                    continue;
                }
                // A backslash at the end of the line leaves the loop with closed false, which
                // reports an unclosed quote.
                if (i >= line.size())
                    break;
                const char e = line[i++];
                switch (e) {
                case '"': word += '"'; break;
                case '\\': word += '\\'; break;
                case 'n': word += '\n'; break;
                case 'r': word += '\r'; break;
                case 't': word += '\t'; break;
                case 'u': {
                    char32_t c1 = 0;
                    if (!hex4(line, i, c1))
                        fail("\\u takes four hex digits");
                    i += 4;
                    if (c1 >= 0xD800 && c1 <= 0xDBFF) {
                        char32_t c2 = 0;
                        if (line.substr(i, 2) != "\\u" || !hex4(line, i + 2, c2) || c2 < 0xDC00 || c2 > 0xDFFF)
                            fail("a high surrogate needs a low one");
                        i += 6;
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    } else if (c1 >= 0xDC00 && c1 <= 0xDFFF) {
                        fail("a low surrogate alone");
                    }
                    ostrel::UTF8::append(word, c1);
                    break;
                }
                default: fail(std::string("unknown escape \\") + e);
                }
            }
            if (!closed)
                fail("unclosed quote");
        }
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace

std::vector<ScriptOp> parseOpsScript(std::string_view text)
{
    std::vector<ScriptOp> ops;
    int number = 0;
    // The bound `from <= size` handles the text after the last newline; a trailing newline or
    // empty text yields one empty line, which adds no op but still counts toward line numbers.
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t lf = text.find('\n', from);
        const std::string_view line = text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
        ++number;
        auto words = splitLine(line, number);
        if (!words.empty())
            ops.push_back({number, std::move(words)});
        if (lf == std::string_view::npos)
            break;
        from = lf + 1;
    }
    return ops;
}

std::string readOpsSource(const std::string& name) { return name == "-" ? readStdin() : readFile(name); }

// Index 0 is the op's name; a missing word or one that strtod cannot consume completely throws a
// ScriptError naming the op and its line, so "1.5e3" passes and "3x" does not.
double scriptNumber(const ScriptOp& op, std::size_t index)
{
    if (index >= op.words.size())
        throw ScriptError{op.line, op.words[0] + ": a number is missing"};
    const std::string& text = op.words[index];
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        throw ScriptError{op.line, op.words[0] + ": not a number: " + text};
    return value;
}

} // namespace ostrelctl
