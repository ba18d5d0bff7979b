/*
 * Builds speaker turns from recognised segments and diarization spans. Each entry point labels its
 * segments as "me", as lettered or numbered speakers, or as microphone speakers. Echo removal
 * optionally drops microphone turns first. finish then sorts all turns by start, and coalesce
 * joins close consecutive turns of one speaker. Diarization ids get labels in order of first
 * appearance among the segments.
 */
#include "OstrelCore/Transcript/TimelineMerge.hpp"

#include "OstrelCore/Text/UnicodeText.hpp"
#include "OstrelCore/Transcript/EchoDedup.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ostrel::TimelineMerge {
namespace {

// A joined turn stays readable on one screen; a long turn that ends a
// sentence starts no further joining.
constexpr std::size_t maxJoinedCharacters = 600;
// A turn at least this long that already ends a sentence takes no further turns. A 320-character
// turn ending in "." stays alone; one ending mid-sentence can still grow.
constexpr std::size_t sentenceTurnCharacters = 300;
constexpr double echoMinOverlapFraction = 0.5;
constexpr double echoMinSimilarity = 0.7;

// The overlap is negative when the intervals are apart and zero when they only touch.
double overlap(const DiarizedSpan& span, const Segment& segment)
{
    return std::min(span.end, segment.end) - std::max(span.start, segment.start);
}

bool endsSentence(std::string_view text)
{
    const std::string_view trimmed = UnicodeText::trimmingWhitespace(text);
    if (trimmed.empty())
        return false;
    // Compares the last character, not the last byte, so "Wait…" ends a sentence and "ok)" does
    // not.
    const auto bounds = UnicodeText::characterBoundaries(trimmed);
    const std::string_view last = trimmed.substr(bounds[bounds.size() - 2]);
    return last == "." || last == "!" || last == "?" || last == "\u2026";
}

bool joins(const TranscriptTurn& last, const TranscriptTurn& turn, double gap)
{
    // Written as a negated less-than so that a NaN time never joins, while overlapping turns
    // always pass the time check.
    if (!(last.speaker == turn.speaker) || !(turn.start - last.end < gap))
        return false;
    const std::size_t lastCount = UnicodeText::characterCount(last.text);
    // The +1 counts the space coalesce inserts: 350 + 250 + 1 = 601 keeps the two turns apart.
    if (lastCount + UnicodeText::characterCount(turn.text) + 1 > maxJoinedCharacters)
        return false;
    return lastCount < sentenceTurnCharacters || !endsSentence(last.text);
}

std::vector<TranscriptTurn> toTurns(const std::vector<Segment>& segments, const SpeakerLabel& speaker)
{
    std::vector<TranscriptTurn> turns;
    turns.reserve(segments.size());
    for (const auto& segment : segments)
        turns.push_back({segment.start, segment.end, speaker, segment.text});
    return turns;
}

TranscriptTimeline finish(std::vector<TranscriptTurn> turns, const std::string& language, double gap)
{
    // Sorting first lets microphone and system turns interleave; any turn of another speaker in
    // between stops a join.
    sortByStart(turns);
    return TranscriptTimeline{coalesce(turns, gap), language, std::nullopt};
}

} // namespace

std::string assign(const Segment& segment, const std::vector<DiarizedSpan>& diarization)
{
    // Without spans every segment shares one id, giving speaker A (or 1), or the unnamed
    // microphone.
    if (diarization.empty())
        return std::string(singleSpeakerId);
    std::size_t best = 0;
    // Span 0 starts as the candidate even with a negative overlap. A later span replaces it only
    // with a strictly greater positive overlap, so ties keep the earlier span.
    double bestOverlap = overlap(diarization[0], segment);
    for (std::size_t k = 1; k < diarization.size(); ++k) {
        const double o = overlap(diarization[k], segment);
        if (o > 0 && o > bestOverlap) {
            best = k;
            bestOverlap = o;
        }
    }
    if (bestOverlap > 0)
        return diarization[best].speakerId;
    // Example: a segment from 10 to 12 (midpoint 11), between spans 0–4 (midpoint 2) and 14–20
    // (midpoint 17), goes to the second span: 6 s away against 9.
    const double mid = (segment.start + segment.end) / 2;
    const auto distance = [&](const DiarizedSpan& span) { return std::abs((span.start + span.end) / 2 - mid); };
    best = 0;
    double bestDistance = distance(diarization[0]);
    for (std::size_t k = 1; k < diarization.size(); ++k) {
        const double d = distance(diarization[k]);
        if (d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return diarization[best].speakerId;
}

std::string letters(int64_t index)
{
    std::string label;
    if (index < 0)
        index = 0;
    while (true) {
        // Example: 27 gives "B"; then 27 / 26 − 1 = 0 gives "A" in front, so the label is "AB".
        label.insert(label.begin(), static_cast<char>('A' + index % 26));
        if (index <= 25)
            break;
        index = index / 26 - 1;
    }
    return label;
}

std::vector<TranscriptTurn> labelSystem(const std::vector<Segment>& segments,
                                        const std::vector<DiarizedSpan>& diarization, bool useLetters)
{
    std::unordered_map<std::string, std::string> labels;
    int64_t counter = 0;
    std::vector<TranscriptTurn> turns;
    turns.reserve(segments.size());
    for (const auto& segment : segments) {
        const std::string id = assign(segment, diarization);
        auto it = labels.find(id);
        if (it == labels.end()) {
            // The first speaker heard becomes A (or 1), whatever its diarization id.
            it = labels.emplace(id, useLetters ? letters(counter) : std::to_string(counter + 1)).first;
            ++counter;
        }
        turns.push_back({segment.start, segment.end, SpeakerLabel::speaker(it->second), segment.text});
    }
    return turns;
}

std::vector<TranscriptTurn> labelMicrophone(const std::vector<Segment>& segments,
                                            const std::vector<DiarizedSpan>& diarization)
{
    std::vector<std::string> ids;
    std::unordered_map<std::string, int64_t> order;
    ids.reserve(segments.size());
    for (const auto& segment : segments) {
        ids.push_back(assign(segment, diarization));
        // emplace leaves an existing id untouched, so each id keeps the index of its first
        // appearance.
        order.emplace(ids.back(), static_cast<int64_t>(order.size()));
    }
    // With zero or one distinct id, every turn, if there are any, takes the unnamed microphone
    // label.
    if (order.size() < 2)
        return toTurns(segments, SpeakerLabel::microphone());
    std::vector<TranscriptTurn> turns;
    turns.reserve(segments.size());
    for (std::size_t k = 0; k < segments.size(); ++k)
        turns.push_back({segments[k].start, segments[k].end, SpeakerLabel::microphone(letters(order.at(ids[k]))),
                         segments[k].text});
    return turns;
}

void sortByStart(std::vector<TranscriptTurn>& turns)
{
    // NaN would break the ordering std::stable_sort needs; put such turns last.
    std::stable_sort(turns.begin(), turns.end(), [](const TranscriptTurn& a, const TranscriptTurn& b) {
        // Only NaN goes to the end, which keeps the ordering strict and weak; an infinite start
        // sorts by its value.
        if (std::isnan(a.start))
            return false;
        return std::isnan(b.start) || a.start < b.start;
    });
}

std::vector<TranscriptTurn> coalesce(const std::vector<TranscriptTurn>& turns, double gap)
{
    std::vector<TranscriptTurn> result;
    result.reserve(turns.size());
    for (const auto& turn : turns) {
        if (result.empty() || !joins(result.back(), turn, gap)) {
            result.push_back(turn);
            continue;
        }
        TranscriptTurn& last = result.back();
        // An empty text on either side joins without a stray space. end takes the max because a
        // later-starting turn can end before the joined one.
        if (last.text.empty())
            last.text = turn.text;
        else if (!turn.text.empty())
            last.text += " " + turn.text;
        last.end = std::max(last.end, turn.end);
    }
    return result;
}

TranscriptTimeline mergeRecorded(const std::vector<Segment>& micSegments, const std::vector<Segment>& systemSegments,
                                 const std::vector<DiarizedSpan>& diarization, const std::string& language,
                                 bool echoCleanup, double coalesceGapSeconds)
{
    std::vector<TranscriptTurn> mic = toTurns(micSegments, SpeakerLabel::me());
    std::vector<TranscriptTurn> system = labelSystem(systemSegments, diarization, true);
    // Echo removal sees only the labelled microphone and system turns, before they are combined.
    if (echoCleanup)
        mic = EchoDedup::filterMicEcho(mic, system, echoMinOverlapFraction, echoMinSimilarity);
    // On equal starts the stable sort keeps microphone turns ahead of system turns.
    mic.insert(mic.end(), std::make_move_iterator(system.begin()), std::make_move_iterator(system.end()));
    return finish(std::move(mic), language, coalesceGapSeconds);
}

TranscriptTimeline mergeDropped(const std::vector<Segment>& segments, const std::vector<DiarizedSpan>& diarization,
                                const std::string& language, double coalesceGapSeconds)
{
    return finish(labelSystem(segments, diarization, false), language, coalesceGapSeconds);
}

TranscriptTimeline mergeRecordedMicOnly(const std::vector<Segment>& micSegments,
                                        const std::vector<DiarizedSpan>& diarization, const std::string& language,
                                        double coalesceGapSeconds)
{
    return finish(labelMicrophone(micSegments, diarization), language, coalesceGapSeconds);
}

} // namespace ostrel::TimelineMerge
