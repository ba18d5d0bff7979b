/*
 * Decides which transcribed segments the speech engine invented, and removes them with a recorded
 * reason. filter normalizes each segment's text and counts identical normalized texts. It then
 * tests each segment in order: near-silent audio around it, a listed attractor phrase (whisper
 * engine only) that is quiet or occurs too often, and then a long text already seen that occurs
 * more than four times. For gigaam, surviving segments have immediately repeated word blocks
 * collapsed, and each removed copy is reported on its own. Normalization, word spans and attractor
 * matching share foldedLowercase, so case and ё/е differences do not block matches.
 */
#include "OstrelCore/Transcript/HallucinationFilter.hpp"

#include "OstrelCore/Text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::HallucinationFilter {
namespace {

// A padded window whose peak stays below this is dropped as silent audio.
constexpr float silentPeak = 0.01f;
// Attractor phrases said this quietly are taken for invention.
constexpr float quietAttractorPeak = 0.02f;
// Attractor phrases occurring more than twice are dropped every time, including the first, unlike
// periodic repeats.
constexpr int attractorMaxCount = 2;
// Measured in characters of the normalized text, spaces included.
constexpr std::size_t repeatMinCharacters = 10;
constexpr int repeatMaxCount = 4;
// Seconds added on each side of a segment, capped at the midpoint to each neighbour.
constexpr double windowPadding = 0.25;
constexpr std::size_t minClauseWords = 4;
constexpr std::size_t maxClauseWords = 24;
constexpr std::size_t minWordsForClauses = 8;

// Normalised phrases that Whisper produces from subtitled video.
const std::unordered_set<std::string>& attractorExact()
{
    static const std::unordered_set<std::string> phrases{
        "продолжение следует",
        "спасибо за субтитры",
        "субтитры подогнал кварзель",
        "подпишись",
        "подпишись на канал",
        "подписывайтесь на мой канал",
        "спасибо за просмотр",
        "веселая музыка",
        "спокойная музыка",
        "тревожная музыка",
        "полицейская сирена",
        "городской шум",
        "смех",
        "аплодисменты",
        "thanks for watching",
        "thank you for watching",
        "thank you for watching please subscribe",
        "please subscribe",
        "subtitles by the amara org community",
        "see you in the next video",
        "i ll be right back",
        "hello everyone welcome to my channel",
    };
    return phrases;
}

// ё and е are one letter for matching (Russian writing drops the dots).
std::string foldedLowercase(std::string_view text)
{
    std::string out = UnicodeText::nfc(UnicodeText::lowercased(text));
    // This runs after NFC, so a decomposed ё is composed first and folded too. Both letters are
    // two bytes in UTF-8, so the replacement keeps the length, and i += 2 steps past it.
    for (std::size_t i = 0; (i = out.find("\u0451", i)) != std::string::npos; i += 2)
        out.replace(i, 2, "\u0435");
    return out;
}

bool sameBlock(const std::vector<WordSpan>& words, std::size_t a, std::size_t b, std::size_t g)
{
    // The caller must ensure both blocks end within words.
    for (std::size_t k = 0; k < g; ++k)
        if (words[a + k].norm != words[b + k].norm)
            return false;
    return true;
}

bool moreThanTwoDistinct(const std::vector<WordSpan>& words, std::size_t from, std::size_t g)
{
    // Finds the first norm that differs from the first word, then looks later for a third distinct
    // norm. "a b a b" gives false; "a b c d" gives true.
    const std::string* first = &words[from].norm;
    for (std::size_t k = 1; k < g; ++k) {
        const std::string& norm = words[from + k].norm;
        if (norm == *first)
            continue;
        for (std::size_t j = k + 1; j < g; ++j)
            if (words[from + j].norm != *first && words[from + j].norm != norm)
                return true;
        return false;
    }
    return false;
}

// Largest |sample|, NaN ignored. Eight independent maxima keep the loop from
// waiting on one dependency chain: a two-hour channel is 115 M samples.
float peakMagnitude(std::span<const float> samples)
{
    // A NaN never replaces a lane value because comparisons with NaN are false. Leftover samples
    // after the last full group of eight go into lane 0.
    float lanes[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= samples.size(); i += 8)
        for (int k = 0; k < 8; ++k) {
            const float m = std::fabs(samples[i + k]);
            lanes[k] = m > lanes[k] ? m : lanes[k];
        }
    for (; i < samples.size(); ++i) {
        const float m = std::fabs(samples[i]);
        lanes[0] = m > lanes[0] ? m : lanes[0];
    }
    float peak = 0;
    for (float lane : lanes)
        peak = lane > peak ? lane : peak;
    return peak;
}

} // namespace

std::string_view rawValue(Reason reason)
{
    switch (reason) {
    case Reason::silentAudio: return "silent_audio";
    case Reason::attractorPhrase: return "attractor_phrase";
    case Reason::periodicRepeat: return "periodic_repeat";
    case Reason::doubledClause: return "doubled_clause";
    }
    // Reached only for values outside the listed enumerators.
    return "silent_audio";
}

std::optional<Reason> reasonFromRawValue(std::string_view raw)
{
    // Unknown strings give nothing.
    for (Reason reason : {Reason::silentAudio, Reason::attractorPhrase, Reason::periodicRepeat, Reason::doubledClause})
        if (rawValue(reason) == raw)
            return reason;
    return std::nullopt;
}

// Keeps letter-or-number characters and turns each gap of other characters into one space,
// dropping leading and trailing gaps. For example, "Hello,  World!" gives "hello world".
std::string normalized(std::string_view text)
{
    const std::string lower = foldedLowercase(text);
    std::string out;
    out.reserve(lower.size());
    bool skipped = false;
    for (std::string_view character : UnicodeText::characters(lower)) {
        if (!UnicodeText::isLetterOrNumber(character)) {
            skipped = true;
            continue;
        }
        if (skipped && !out.empty())
            out += ' ';
        out += character;
        skipped = false;
    }
    return out;
}

float paddedPeak(const std::vector<Segment>& segments, std::size_t index, std::span<const float> samples,
                 int64_t sampleRate)
{
    const Segment& segment = segments[index];
    // Times are untrusted engine output: a segment without finite times has
    // no window, and an index is formed only from finite values already
    // clamped to the buffer.
    if (!std::isfinite(segment.start) || !std::isfinite(segment.end) || sampleRate <= 0)
        return 0;
    // For example, if the previous segment ends at 10.0 and this one starts at 10.2, the midpoint
    // 10.1 beats 9.95, so the window starts at 10.1.
    double lo = segment.start - windowPadding;
    if (index > 0)
        lo = std::max(lo, (segments[index - 1].end + segment.start) / 2);
    // Clamping to segment.start keeps the segment itself covered even when neighbours overlap it.
    lo = std::max(std::min(lo, segment.start), 0.0);
    double hi = segment.end + windowPadding;
    if (index + 1 < segments.size())
        hi = std::min(hi, (segment.end + segments[index + 1].start) / 2);
    hi = std::max(hi, segment.end);
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return 0;
    const double rate = static_cast<double>(sampleRate);
    // Times become sample indexes clamped to the buffer. An empty window returns 0, which filter
    // treats as silent.
    const double first = std::max(std::trunc(lo * rate), 0.0);
    const double second = std::min(std::trunc(hi * rate), static_cast<double>(samples.size()));
    if (!(first < second))
        return 0;
    return peakMagnitude(samples.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(second - first)));
}

bool isAttractorCandidate(std::string_view norm)
{
    // An attractor is an exact listed phrase, a text containing "plinthovar", or a text starting
    // with "редактор субтитров".
    return attractorExact().count(std::string(norm)) > 0 || norm.find("plinthovar") != std::string_view::npos
        || norm.starts_with("редактор субтитров");
}

std::vector<WordSpan> wordSpans(std::string_view text)
{
    std::vector<WordSpan> words;
    for (const auto& run : UnicodeText::wordRuns(text))
        words.push_back({foldedLowercase(text.substr(run.begin, run.end - run.begin)), run.begin, run.end});
    return words;
}

// For each word position, tries block sizes from the largest (at most 24, and at most half the
// remaining words) down to 4. It takes the first block that is repeated immediately and has three
// distinct words, then counts any further copies. For example, 11 words "a b c d e a b c d e f"
// give a 5-word block with 2 copies, cut from the second "a" to "f".
CollapsedText collapseDoubledClauses(std::string_view text)
{
    const std::vector<WordSpan> words = wordSpans(text);
    const std::size_t n = words.size();
    if (n < minWordsForClauses)
        return {std::string(text), {}};

    std::vector<UnicodeText::ByteRange> cuts;
    std::size_t v = 0;
    while (v < n) {
        const std::size_t rest = n - v;
        // Fewer than 8 remaining words cannot hold two 4-word blocks.
        if (rest < minWordsForClauses) {
            ++v;
            continue;
        }
        // A block and its copy must fit in the rest.
        const std::size_t largest = std::min(maxClauseWords, rest / 2);
        std::size_t g = 0;
        for (std::size_t size = largest; size >= minClauseWords; --size)
            if (sameBlock(words, v, v + size, size) && moreThanTwoDistinct(words, v, size)) {
                g = size;
                break;
            }
        if (g == 0) {
            ++v;
            continue;
        }
        std::size_t copies = 2;
        while (v + (copies + 1) * g <= n && sameBlock(words, v, v + copies * g, g))
            ++copies;
        const std::size_t next = v + copies * g;
        // The cut runs from the second copy to the start of the next word, or to the end of the
        // text, so the punctuation and spaces between copies go too.
        cuts.push_back({words[v + g].begin, next == n ? text.size() : words[next].begin});
        v = next;
    }
    if (cuts.empty())
        return {std::string(text), {}};

    CollapsedText result;
    std::string joined;
    std::size_t from = 0;
    for (const auto& cut : cuts) {
        joined += text.substr(from, cut.begin - from);
        result.removed.emplace_back(
            UnicodeText::trimmingWhitespaceAndNewlines(text.substr(cut.begin, cut.end - cut.begin)));
        from = cut.end;
    }
    joined += text.substr(from);
    // Only spaces and tabs are trimmed from the joined text, while the removed clauses are also
    // trimmed of newlines.
    result.text = std::string(UnicodeText::trimmingWhitespace(joined));
    return result;
}

Result filter(const std::vector<Segment>& segments, std::span<const float> samples, int64_t sampleRate,
              EngineKind engine)
{
    Result result;
    if (segments.empty())
        return result;

    std::vector<std::string> norms;
    norms.reserve(segments.size());
    // Empty norms are never counted, so countOf gives 0 for them.
    std::unordered_map<std::string, int> counts;
    for (const auto& segment : segments) {
        norms.push_back(normalized(segment.text));
        if (!norms.back().empty())
            ++counts[norms.back()];
    }
    const auto countOf = [&](const std::string& norm) {
        const auto it = counts.find(norm);
        return it == counts.end() ? 0 : it->second;
    };

    std::unordered_set<std::string> seenRepeats;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const Segment& segment = segments[k];
        const std::string& norm = norms[k];
        // Silence is checked first, so a silent attractor is reported as silent audio.
        const float peak = paddedPeak(segments, k, samples, sampleRate);
        if (peak < silentPeak) {
            result.dropped.push_back({segment, Reason::silentAudio});
            continue;
        }
        if (engine == EngineKind::whisper && isAttractorCandidate(norm)
            && (peak < quietAttractorPeak || countOf(norm) > attractorMaxCount)) {
            result.dropped.push_back({segment, Reason::attractorPhrase});
            continue;
        }
        // The first occurrence of a frequent long text is kept; only later ones are dropped.
        if (countOf(norm) > repeatMaxCount && UnicodeText::characterCount(norm) >= repeatMinCharacters
            && !seenRepeats.insert(norm).second) {
            result.dropped.push_back({segment, Reason::periodicRepeat});
            continue;
        }
        if (engine == EngineKind::gigaam) {
            CollapsedText collapsed = collapseDoubledClauses(segment.text);
            for (auto& clause : collapsed.removed)
                result.dropped.push_back({{segment.start, segment.end, std::move(clause)}, Reason::doubledClause});
            result.kept.push_back({segment.start, segment.end, std::move(collapsed.text)});
        } else {
            result.kept.push_back(segment);
        }
    }
    return result;
}

} // namespace ostrel::HallucinationFilter
