/*
 * Reads the vocabulary from a JSON array of strings and turns one window's timed token emissions
 * into words, then into segments. words opens a word at each piece that carries the word-start
 * mark and appends any other piece to the current word. segments groups the words at pauses,
 * recursively splits any group longer than longestSegment at its widest gap, and joins each
 * group's words with single spaces.
 */
#include "OstrelService/Engines/GigaAM/GigaAMTokenizer.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace ostrel {
namespace {

using Group = std::vector<GigaAMTokenizer::Word>;

bool endsSentence(const std::string& text)
{
    // Only the final byte is checked, so ".", "?" or "!" mark a sentence end.
    return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

void splitOversized(Group group, std::vector<Group>& out)
{
    // A single word, or a group spanning at most 12 s, is kept whole, so one long word is never
    // split.
    if (group.size() < 2 || group.back().end - group.front().start <= GigaAMTokenizer::longestSegment) {
        out.push_back(std::move(group));
        return;
    }
    // Because the comparison is strict, ties keep the earliest gap. With gaps of 0.2, 0.8 and 0.8,
    // the split falls before index 2.
    std::size_t splitBefore = 1;
    double largest = group[1].start - group[0].end;
    for (std::size_t i = 2; i < group.size(); ++i) {
        const double gap = group[i].start - group[i - 1].end;
        if (gap > largest) {
            largest = gap;
            splitBefore = i;
        }
    }
    // splitBefore lies in 1..size-1, so both halves are non-empty and the recursion ends.
    splitOversized(Group(group.begin(), group.begin() + splitBefore), out);
    splitOversized(Group(group.begin() + splitBefore, group.end()), out);
}

} // namespace

GigaAMTokenizer GigaAMTokenizer::fromJSON(std::string_view json)
{
    GigaAMTokenizer tokenizer;
    try {
        // nlohmann parse and type errors are rethrown as std::runtime_error prefixed "tokens.json:
        // ".
        tokenizer.pieces = nlohmann::json::parse(json).get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("tokens.json: ") + e.what());
    }
    return tokenizer;
}

std::vector<GigaAMTokenizer::Word> GigaAMTokenizer::words(std::span<const GigaAMDecoder::Emission> tokens) const
{
    std::vector<Word> result;
    std::optional<Word> current;
    for (const auto& [id, time] : tokens) {
        // Id 0 is skipped along with out-of-range ids.
        if (id < 1 || std::size_t(id) >= pieces.size())
            continue;
        const std::string& piece = pieces[std::size_t(id)];
        // A bare mark gives an empty word, which is dropped unless later pieces fill it.
        if (piece.starts_with(wordStart)) {
            if (current && !current->text.empty())
                result.push_back(std::move(*current));
            current = Word{piece.substr(wordStart.size()), time, time};
        } else if (current) {
            current->text += piece;
        } else {
            // A piece arriving before any word start opens a word as it is.
            current = Word{piece, time, time};
        }
        // Each token stretches the word's end to 40 ms past its time; a last token at 3.20 ends
        // the word at 3.24.
        current->end = time + tokenSeconds;
    }
    if (current && !current->text.empty())
        result.push_back(std::move(*current));
    return result;
}

std::vector<Segment> GigaAMTokenizer::segments(const std::vector<Word>& words)
{
    std::vector<Segment> result;
    if (words.empty())
        return result;
    std::vector<Group> groups{{words.front()}};
    for (std::size_t i = 1; i < words.size(); ++i) {
        const Word& prev = words[i - 1];
        const double gap = words[i].start - prev.end;
        // After "да." ending at 1.00, a word starting at 1.40 (gap 0.40 ≥ 0.35) opens a new group.
        // Without the full stop, the gap must reach 0.9.
        const bool opens = endsSentence(prev.text) ? gap >= sentenceGap : gap >= pauseGap;
        if (opens)
            groups.emplace_back();
        groups.back().push_back(words[i]);
    }
    std::vector<Group> split;
    for (auto& group : groups)
        splitOversized(std::move(group), split);
    for (const auto& group : split) {
        std::string text;
        for (std::size_t i = 0; i < group.size(); ++i)
            text += (i == 0 ? "" : " ") + group[i].text;
        result.push_back(Segment{group.front().start, group.back().end, std::move(text)});
    }
    return result;
}

} // namespace ostrel
