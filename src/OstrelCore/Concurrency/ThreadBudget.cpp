/*
 * Keeps each thread's fixed share and its Sharing in thread-local variables, and computes shares.
 * Sharing records the running transcriptions as bits of running_, together with whether the
 * diarizer still runs. shareOf splits the cores live from these, so a transcription that finishes
 * raises the shares of the others.
 */
#include "OstrelCore/Concurrency/ThreadBudget.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace ostrel::ThreadBudget {
namespace {

thread_local int share = 0;
thread_local std::shared_ptr<const Sharing> sharing;
thread_local int sharingIndex = 0;

unsigned bit(int transcription)
{
    return 1u << unsigned(transcription);
}

} // namespace

int perTranscription(int cores, int transcriptions, bool diarizing)
{
    // Example: 8 cores, 3 transcriptions and diarizing leave free at 7, so each gets 7 / 3 = 2.
    const int free = std::max(1, cores - (diarizing ? 1 : 0));
    return std::max(1, free / std::max(1, transcriptions));
}

Sharing::Sharing(int cores, int transcriptions, bool diarizing)
    : cores_(std::max(1, cores)), running_(0), diarizing_(diarizing)
{
    if (transcriptions < 0 || transcriptions > maxTranscriptions)
        throw std::invalid_argument("thread budget: unsupported number of transcriptions");
    // Transcriptions 0 to n-1 start as running: for 3, bit(3) - 1 is 0b111.
    running_.store(transcriptions == 0 ? 0u : (bit(transcriptions) - 1u));
}

int Sharing::shareOf(int transcription) const
{
    const unsigned running = running_.load();
    const int free = std::max(1, cores_ - (diarizing_.load() ? 1 : 0));
    const int count = std::popcount(running);
    if (count == 0)
        return free;
    // A finished transcription (or an unknown number) ranks as the lowest runner.
    const bool runs = transcription >= 0 && transcription < maxTranscriptions && (running & bit(transcription));
    // rank counts the running transcriptions numbered below this one. Example: 8 cores with the
    // diarizer leave 7; running 0b101 gives count 2 and 7 / 2 = 3 with remainder 1, so
    // transcription 0 (rank 0) gets 4 and transcription 2 (rank 1) gets 3.
    const int rank = runs ? std::popcount(running & (bit(transcription) - 1u)) : 0;
    return std::max(1, free / count + (rank < free % count ? 1 : 0));
}

void Sharing::transcriptionDone(int transcription)
{
    if (transcription >= 0 && transcription < maxTranscriptions)
        running_.fetch_and(~bit(transcription));
}

void Sharing::diarizationDone()
{
    diarizing_.store(false);
}

void setShareForThisThread(int threads)
{
    share = std::max(0, threads);
}

int shareForThisThread()
{
    return share;
}

void setSharingForThisThread(std::shared_ptr<const Sharing> s, int transcription)
{
    sharing = std::move(s);
    sharingIndex = transcription;
}

int currentShareForThisThread()
{
    // Without a Sharing, this is the fixed share set by setShareForThisThread.
    return sharing ? sharing->shareOf(sharingIndex) : share;
}

int budgetForThisThread()
{
    return sharing ? sharing->cores() : share;
}

Carried carriedByThisThread()
{
    return Carried{share, sharing, sharingIndex};
}

void carryOnThisThread(const Carried& carried)
{
    setShareForThisThread(carried.share);
    setSharingForThisThread(carried.sharing, carried.transcription);
}

} // namespace ostrel::ThreadBudget
