// How the service shares its cores within one job: the transcriptions running
// at once split what the diarizer beside them leaves, and each worker carries
// its share so the engine it calls sizes its runtime's threads to it.
#pragma once

namespace ostrel::ThreadBudget {

// Threads for each of `transcriptions` (at least 1) running at once; the
// single-threaded diarizer, when on, keeps one core. Never less than 1.
int perTranscription(int cores, int transcriptions, bool diarizing);

// The share of work started on the calling thread; 0 when none was given
// (the engine keeps its runtime's own count).
void setShareForThisThread(int threads);
int shareForThisThread();

} // namespace ostrel::ThreadBudget
