// How the service shares its cores within one job: the transcriptions running
// at once split what the diarizer beside them leaves, and each worker carries
// its share so the engine it calls sizes its runtime's threads to it. A job's
// Sharing follows the work as it ends: once the diarizer or one channel is
// done, the channels still running take over its cores.
#pragma once

#include <atomic>
#include <memory>

namespace ostrel::ThreadBudget {

// Threads for each of `transcriptions` (at least 1) running at once; the
// single-threaded diarizer, when on, keeps one core. Never less than 1.
int perTranscription(int cores, int transcriptions, bool diarizing);

// The live split of one job's cores between its transcriptions (numbered from
// 0) and its diarizer. Shared by the job's threads; every member is safe to
// call from any of them.
class Sharing {
public:
    static constexpr int maxTranscriptions = 8;

    Sharing(int cores, int transcriptions, bool diarizing);

    // What is left after the diarizer while it runs, split between the
    // transcriptions still running; a remainder goes to the lower numbers.
    // A transcription already done keeps the share of one still running.
    int shareOf(int transcription) const;
    int cores() const { return cores_; }
    void transcriptionDone(int transcription);
    void diarizationDone();

private:
    int cores_;
    std::atomic<unsigned> running_;
    std::atomic<bool> diarizing_;
};

// The share of work started on the calling thread; 0 when none was given
// (the engine keeps its runtime's own count).
void setShareForThisThread(int threads);
int shareForThisThread();

// Makes the calling thread's share follow `sharing` as transcription number
// `transcription`; null (the default) leaves the fixed share.
void setSharingForThisThread(std::shared_ptr<const Sharing> sharing, int transcription);
// The share now: the live one of the thread's Sharing, else the fixed one
// (0 when none). Engines ask again before each piece of work.
int currentShareForThisThread();
// The cores that share is cut from: the Sharing's, else the fixed share.
int budgetForThisThread();

// What a thread carries (its fixed share, its Sharing and place in it), for a
// helper thread that does part of its work.
struct Carried {
    int share = 0;
    std::shared_ptr<const Sharing> sharing;
    int transcription = 0;
};
Carried carriedByThisThread();
void carryOnThisThread(const Carried& carried);

} // namespace ostrel::ThreadBudget
