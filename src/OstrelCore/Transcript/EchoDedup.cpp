/*
 * Drops microphone turns that repeat a system-channel turn playing at the same time. For each mic
 * turn it collects the system turns that overlap it in time. The turn is an echo if one of them
 * overlaps enough and is similar enough by word sets. Failing that, it is an echo if most of its
 * words appear among the overlapping turns and the largest overlap is big enough. System word sets
 * are built on first use and cached across mic turns.
 */
#include "OstrelCore/Transcript/EchoDedup.hpp"

#include "OstrelCore/Text/UnicodeText.hpp"

#include <algorithm>
#include <optional>

namespace ostrel::EchoDedup {
namespace {

// A lone word is a weak signal, so it needs a near-complete overlap.
constexpr double singleWordOverlap = 0.85;
// In the fallback test, the share of mic words that must appear in at least one overlapping system
// turn.
constexpr double aggregateShare = 0.7;

using Words = std::unordered_set<std::string>;

double overlapFraction(const TranscriptTurn& mic, const TranscriptTurn& system)
{
    // The overlap is measured against the shorter turn: mic 0–2 s and system 1–5 s overlap by 1 s
    // over a 2 s minimum, giving 0.5. The 0.0001 floor avoids dividing by zero for zero-length
    // turns.
    const double overlap = std::max(0.0, std::min(system.end, mic.end) - std::max(system.start, mic.start));
    return overlap / std::max(std::min(system.end - system.start, mic.end - mic.start), 0.0001);
}

} // namespace

std::unordered_set<std::string> tokens(std::string_view text)
{
    // Lowercasing can produce decomposed sequences, so NFC runs after it. The set drops repeated
    // words.
    const std::string lower = UnicodeText::nfc(UnicodeText::lowercased(text));
    Words words;
    for (const auto& run : UnicodeText::wordRuns(lower))
        words.emplace(lower.substr(run.begin, run.end - run.begin));
    return words;
}

double similarity(const Words& a, const Words& b)
{
    if (a.empty() || b.empty())
        return 0;
    const Words& smaller = a.size() <= b.size() ? a : b;
    const Words& larger = a.size() <= b.size() ? b : a;
    std::size_t common = 0;
    for (const auto& word : smaller)
        common += larger.count(word);
    // Containment counts as a full match only for multi-word sets. For example, {a,b} against
    // {a,b,c} gives 1, while {a} against {a,b} falls through to 1/(1+2−1) = 0.5.
    if (smaller.size() > 1 && common == smaller.size())
        return 1;
    return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

std::vector<TranscriptTurn> filterMicEcho(const std::vector<TranscriptTurn>& meTurns,
                                          const std::vector<TranscriptTurn>& systemTurns,
                                          double minOverlapFraction, double minSimilarity)
{
    // Word sets of system turns, made on first need and reused across mic turns.
    std::vector<std::optional<Words>> systemWords(systemTurns.size());
    const auto wordsOf = [&](std::size_t k) -> const Words& {
        if (!systemWords[k])
            systemWords[k] = tokens(systemTurns[k].text);
        return *systemWords[k];
    };

    std::vector<TranscriptTurn> kept;
    std::vector<std::pair<std::size_t, double>> overlapping;
    for (const auto& mic : meTurns) {
        overlapping.clear();
        for (std::size_t k = 0; k < systemTurns.size(); ++k) {
            const double fraction = overlapFraction(mic, systemTurns[k]);
            if (fraction > 0)
                overlapping.emplace_back(k, fraction);
        }
        if (overlapping.empty()) {
            kept.push_back(mic);
            continue;
        }
        const Words micWords = tokens(mic.text);
        bool echo = false;
        for (const auto& [k, fraction] : overlapping)
            if (fraction >= minOverlapFraction && similarity(micWords, wordsOf(k)) >= minSimilarity) {
                echo = true;
                break;
            }
        // For example, 4 mic words with 3 found anywhere gives 0.75 ≥ 0.7. The largest overlap
        // must then reach minOverlapFraction, or 0.85 for a one-word turn. A turn with no words
        // skips this test and is kept.
        if (!echo && !micWords.empty()) {
            double largest = 0;
            std::size_t found = 0;
            for (const auto& word : micWords)
                for (const auto& [k, fraction] : overlapping)
                    if (wordsOf(k).count(word)) {
                        ++found;
                        break;
                    }
            for (const auto& entry : overlapping)
                largest = std::max(largest, entry.second);
            const double required = micWords.size() == 1 ? singleWordOverlap : minOverlapFraction;
            echo = static_cast<double>(found) / static_cast<double>(micWords.size()) >= aggregateShare
                && largest >= required;
        }
        if (!echo)
            kept.push_back(mic);
    }
    return kept;
}

} // namespace ostrel::EchoDedup
