/*
 * Keeps the newest samples in a fixed vector. head_ marks where the next sample goes and count_
 * how many are valid, so append writes in at most two copies and snapshot unrolls the ring oldest
 * first.
 */
#include "OstrelCapture/Session/RingBuffer.hpp"

#include <algorithm>

namespace ostrel {

RingBuffer::RingBuffer(std::ptrdiff_t capacity) : storage_(std::size_t(std::max<std::ptrdiff_t>(capacity, 0)), 0.0f) {}

void RingBuffer::append(std::span<const float> chunk)
{
    const auto capacity = storage_.size();
    if (capacity == 0 || chunk.empty())
        return;
    // Only the last `capacity` samples of the chunk can survive.
    if (chunk.size() > capacity)
        chunk = chunk.subspan(chunk.size() - capacity);
    // The first part fills up to the end of storage and the rest wraps to the front. With capacity
    // 8, head 6 and a 5-sample chunk, 2 samples land at 6–7, 3 at 0–2, and head becomes 3.
    const auto first = std::min(chunk.size(), capacity - head_);
    std::copy_n(chunk.begin(), first, storage_.begin() + std::ptrdiff_t(head_));
    std::copy(chunk.begin() + std::ptrdiff_t(first), chunk.end(), storage_.begin());
    head_ = (head_ + chunk.size()) % capacity;
    count_ = std::min(count_ + chunk.size(), capacity);
}

std::vector<float> RingBuffer::snapshot() const
{
    // Until the ring first fills, head_ equals count_, so the valid samples start at index 0.
    if (count_ < storage_.size())
        return {storage_.begin(), storage_.begin() + std::ptrdiff_t(count_)};
    // Once full, the oldest sample sits at head_.
    std::vector<float> out(storage_.begin() + std::ptrdiff_t(head_), storage_.end());
    out.insert(out.end(), storage_.begin(), storage_.begin() + std::ptrdiff_t(head_));
    return out;
}

void RingBuffer::reset()
{
    // Storage keeps its old values, but snapshot reads only count_ samples, so they never
    // reappear.
    count_ = 0;
    head_ = 0;
}

} // namespace ostrel
