#include "OstrelCore/Transcript/TranscriptDocument.hpp"

#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include <charconv>
#include <climits>
#include <unordered_set>

namespace ostrel {
namespace {

// Byte length of the line terminator at `i` (LF, VT, FF, CR, NEL, LS, PS), or 0.
std::size_t terminatorLength(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x0A && b <= 0x0D)
        return 1;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85)
        return 2;
    if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80
        && (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return 3;
    return 0;
}

bool hasLineTerminator(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (terminatorLength(s, i))
            return true;
    return false;
}

// Decimal digits of any script (\d is the Nd category), at least `min` and
// at most `max` of them; returns the bytes consumed, or nothing.
std::optional<std::size_t> digits(std::string_view s, std::size_t i, int min, int max)
{
    int count = 0;
    std::size_t at = i;
    while (at < s.size() && count < max) {
        std::size_t next = at;
        if (UnicodeText::generalCategory(UTF8::next(s, next)) != UnicodeText::GeneralCategory::Nd)
            break;
        at = next;
        ++count;
    }
    if (count < min)
        return std::nullopt;
    return at - i;
}

struct LineMatch {
    std::string_view timecode;
    std::string_view rest;
};

// ^\[(\d{2,}:\d{2}:\d{2})\](.*)$ with the regular-expression meaning of "."
// (no line terminators) and "$" (end, or before one final line terminator).
std::optional<LineMatch> matchReplicaLine(std::string_view line)
{
    if (line.empty() || line[0] != '[')
        return std::nullopt;
    std::size_t i = 1;
    const int mins[] = {2, 2, 2};
    const int maxs[] = {INT32_MAX, 2, 2};
    for (int part = 0; part < 3; ++part) {
        const auto n = digits(line, i, mins[part], maxs[part]);
        if (!n)
            return std::nullopt;
        i += *n;
        const char expected = part < 2 ? ':' : ']';
        if (i >= line.size() || line[i] != expected)
            return std::nullopt;
        ++i;
    }
    const std::string_view timecode = line.substr(1, i - 2);
    std::size_t end = i;
    while (end < line.size() && !terminatorLength(line, end))
        ++end;
    if (end < line.size()) {
        const std::string_view tail = line.substr(end);
        if (tail != "\r\n" && terminatorLength(line, end) != tail.size())
            return std::nullopt;
    }
    return LineMatch{timecode, line.substr(i, end - i)};
}

struct SpeakerMatch {
    std::string_view speaker;
    std::string_view text;
};

// ^ \*\*(.+?)\*\*:(?: (.*))?$ on a rest that holds no line terminator: the
// shortest non-empty name followed by "**:" and then the end or a space.
std::optional<SpeakerMatch> matchSpeaker(std::string_view rest)
{
    if (rest.substr(0, 3) != " **")
        return std::nullopt;
    for (std::size_t q = rest.find("**:", 4); q != std::string_view::npos; q = rest.find("**:", q + 1)) {
        const std::size_t after = q + 3;
        if (after == rest.size())
            return SpeakerMatch{rest.substr(3, q - 3), {}};
        if (rest[after] == ' ')
            return SpeakerMatch{rest.substr(3, q - 3), rest.substr(after + 1)};
    }
    return std::nullopt;
}

std::optional<double> number(std::string_view piece)
{
    double value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

} // namespace

double TranscriptDocument::Replica::startSeconds() const
{
    std::vector<double> numbers;
    std::string_view rest = timecode;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        if (!piece.empty())
            if (const auto value = number(piece))
                numbers.push_back(*value);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    if (numbers.size() != 3)
        return 0;
    return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
}

TranscriptDocument TranscriptDocument::parse(std::string_view text)
{
    TranscriptDocument document;
    std::vector<std::string_view> pending;
    const auto finishReplica = [&] {
        while (!pending.empty() && pending.back().empty())
            pending.pop_back();
        if (pending.empty())
            return;
        // The replica line is the text's first line even when it is empty: a
        // continuation line never moves up into it, so a save reads back the same.
        std::string& target = document.replicas.back().text;
        for (const std::string_view line : pending) {
            target += '\n';
            target += line;
        }
        pending.clear();
    };

    for (std::size_t from = 0;;) {
        const std::size_t lf = text.find('\n', from);
        std::string_view line = text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
        // Nothing after the final line break is no line: the break ends the last
        // one, so a document with no replicas saves back byte for byte.
        if (lf == std::string_view::npos && line.empty() && from > 0)
            break;
        // CR LF files read like LF files; every CR at a line's end goes, so a
        // saved line never ends in one that the next read would take away.
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (const auto match = matchReplicaLine(line)) {
            finishReplica();
            if (document.replicas.empty() && !document.headerLines.empty() && document.headerLines.back().empty())
                document.headerLines.pop_back();
            Replica replica;
            replica.id = static_cast<int64_t>(document.replicas.size());
            replica.timecode = std::string(match->timecode);
            if (const auto speaker = matchSpeaker(match->rest)) {
                replica.speaker = std::string(speaker->speaker);
                replica.text = std::string(speaker->text);
            } else {
                std::string_view rest = match->rest;
                // The first character, not byte: a space carrying a combining mark stays.
                if (!rest.empty() && rest[0] == ' ' && UnicodeText::isCharacterBoundary(rest, 1))
                    rest.remove_prefix(1);
                replica.text = std::string(rest);
            }
            document.replicas.push_back(std::move(replica));
        } else if (!document.replicas.empty()) {
            pending.push_back(line);
        } else {
            document.headerLines.emplace_back(line);
        }

        if (lf == std::string_view::npos)
            break;
        from = lf + 1;
    }
    finishReplica();
    return document;
}

std::string TranscriptDocument::serialized() const
{
    std::string out;
    for (std::size_t k = 0; k < headerLines.size(); ++k) {
        if (k)
            out += '\n';
        out += headerLines[k];
    }
    for (const auto& replica : replicas) {
        out += "\n\n[" + replica.timecode + "]";
        if (replica.speaker) {
            out += " **" + *replica.speaker + "**:";
            if (!replica.text.empty())
                out += " " + replica.text;
        } else if (!replica.text.empty()) {
            // A text that would read back otherwise after the separating space
            // (one opening with a combining mark joins it; one opening with
            // "**name**:" becomes a speaker) follows the time code directly.
            // Only the replica line itself can read as a speaker part.
            const std::string spaced = " " + replica.text;
            std::size_t lineEnd = 0;
            while (lineEnd < spaced.size() && !terminatorLength(spaced, lineEnd))
                ++lineEnd;
            const bool readsBack = UnicodeText::isCharacterBoundary(spaced, 1)
                && !matchSpeaker(std::string_view(spaced).substr(0, lineEnd));
            out += readsBack ? spaced : replica.text;
        }
    }
    out += '\n';
    return out;
}

std::vector<std::string> TranscriptDocument::speakerNames() const
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& replica : replicas)
        if (replica.speaker && seen.insert(UnicodeText::nfc(*replica.speaker)).second)
            names.push_back(*replica.speaker);
    return names;
}

TranscriptDocument::RenameOutcome TranscriptDocument::renameSpeaker(std::string_view from, std::string_view to)
{
    const std::string_view name = UnicodeText::trimmingWhitespace(to);
    if (name.empty() || UnicodeText::canonicallyEqual(name, from))
        return RenameOutcome::unchanged;
    // Either would end the speaker part early or split the replica line, so
    // the saved file would no longer read back as the same replicas.
    if (name.find("**:") != std::string_view::npos || hasLineTerminator(name))
        return RenameOutcome::refused;
    bool changed = false;
    for (auto& replica : replicas)
        if (replica.speaker && UnicodeText::canonicallyEqual(*replica.speaker, from)) {
            replica.speaker = std::string(name);
            changed = true;
        }
    return changed ? RenameOutcome::renamed : RenameOutcome::unchanged;
}

} // namespace ostrel
