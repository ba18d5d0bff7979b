// Fixed-capacity sample ring that overwrites its oldest samples: the pre-roll
// of one track while the user has not yet confirmed the recording.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ostrel {

class RingBuffer {
public:
    // A negative capacity is 0; storage is allocated once, here.
    explicit RingBuffer(std::ptrdiff_t capacity);

    // Keeps the last `capacity` samples; a longer chunk leaves only its tail.
    void append(std::span<const float> chunk);
    // The samples held, oldest first; the ring is unchanged.
    std::vector<float> snapshot() const;
    // Empties the ring (the storage keeps its size).
    void reset();

    std::size_t capacity() const { return storage_.size(); }
    std::size_t count() const { return count_; }

private:
    std::vector<float> storage_;
    std::size_t count_ = 0;
    std::size_t head_ = 0; // next write
};

} // namespace ostrel
