// Turns recognised segments (after the hallucination filter) and diarization
// spans into a timeline of speaker turns: one entry point per kind of audio.
// The service joins turns with serviceCoalesceGapSeconds and runs echo removal
// when the echo-cancellation setting is on. Pure functions on values.
#pragma once

#include "OstrelCore/Transcript/DiarizedSpan.hpp"
#include "OstrelCore/Transcript/Segment.hpp"
#include "OstrelCore/Transcript/TranscriptTimeline.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::TimelineMerge {

// The gap the service joins a speaker's consecutive turns with.
inline constexpr double serviceCoalesceGapSeconds = 1.5;

// Stands for the one speaker when there are no diarization spans; never shown.
inline constexpr std::string_view singleSpeakerId = "__single__";

// Two-channel recording: microphone segments are "me", system segments are
// lettered speakers (A, B, ...) by diarization.
TranscriptTimeline mergeRecorded(const std::vector<Segment>& micSegments, const std::vector<Segment>& systemSegments,
                                 const std::vector<DiarizedSpan>& diarization, const std::string& language,
                                 bool echoCleanup, double coalesceGapSeconds);
// Imported file: numbered speakers (1, 2, ...).
TranscriptTimeline mergeDropped(const std::vector<Segment>& segments, const std::vector<DiarizedSpan>& diarization,
                                const std::string& language, double coalesceGapSeconds);
// Microphone-only recording: lettered microphone speakers when diarization
// told at least two apart, unnamed otherwise.
TranscriptTimeline mergeRecordedMicOnly(const std::vector<Segment>& micSegments,
                                        const std::vector<DiarizedSpan>& diarization, const std::string& language,
                                        double coalesceGapSeconds);

// --- Building blocks (exposed for tests) ---
// The diarization speaker of a segment: largest positive overlap (earliest
// span on ties), else nearest midpoint.
std::string assign(const Segment& segment, const std::vector<DiarizedSpan>& diarization);
// Bijective base 26: 0 is A, 25 is Z, 26 is AA, 702 is AAA.
std::string letters(int64_t index);
std::vector<TranscriptTurn> labelSystem(const std::vector<Segment>& segments,
                                        const std::vector<DiarizedSpan>& diarization, bool useLetters);
std::vector<TranscriptTurn> labelMicrophone(const std::vector<Segment>& segments,
                                            const std::vector<DiarizedSpan>& diarization);
// Stable sort by start; a non-finite start sorts after every finite one.
void sortByStart(std::vector<TranscriptTurn>& turns);
// Joins consecutive turns of one speaker closer than `gap` while the joined
// text stays within 600 characters.
std::vector<TranscriptTurn> coalesce(const std::vector<TranscriptTurn>& turns, double gap);

} // namespace ostrel::TimelineMerge
