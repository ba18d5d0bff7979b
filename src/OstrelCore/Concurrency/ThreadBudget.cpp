#include "OstrelCore/Concurrency/ThreadBudget.hpp"

#include <algorithm>

namespace ostrel::ThreadBudget {
namespace {

thread_local int share = 0;

} // namespace

int perTranscription(int cores, int transcriptions, bool diarizing)
{
    const int free = std::max(1, cores - (diarizing ? 1 : 0));
    return std::max(1, free / std::max(1, transcriptions));
}

void setShareForThisThread(int threads)
{
    share = std::max(0, threads);
}

int shareForThisThread()
{
    return share;
}

} // namespace ostrel::ThreadBudget
