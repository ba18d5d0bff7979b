// A slow disk for tests, without timing: every read waits at a gate until the
// test opens it. A read on the main executor's thread is never held (the
// test itself would hang there): it is counted instead, so a test that
// expects none fails rather than blocks.
#pragma once

#include "OstrelApp/SessionMetaReader.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

namespace ostrel::test {

class HeldReads {
public:
    explicit HeldReads(const Executor& main) : main_(main) {}
    // Lets every read still held go on.
    ~HeldReads() { open(); }
    HeldReads(const HeldReads&) = delete;
    HeldReads& operator=(const HeldReads&) = delete;

    // meta.json read from the file once the gate lets it through.
    SessionMetaReader metaReader()
    {
        return [this](const std::filesystem::path& folder, std::uint64_t bound) {
            pass();
            return SessionMetaFile::readBytes(folder, bound);
        };
    }
    // An audio probe that answers `seconds` once the gate lets it through.
    std::function<double(const std::filesystem::path&)> durationProbe(double seconds)
    {
        return [this, seconds](const std::filesystem::path&) {
            pass();
            return seconds;
        };
    }

    // Opens the gate when it goes: declared after the executor whose thread
    // may wait at the gate, it lets that thread go before it is joined.
    struct OpenAtExit {
        HeldReads& reads;
        ~OpenAtExit() { reads.open(); }
    };

    // Returns once a read waits at the gate (at once when one already does
    // or did).
    void awaitHeld()
    {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return held_ > 0; });
    }
    // From now on no read waits.
    void open()
    {
        {
            const std::lock_guard lock(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    int readsOnMain() const
    {
        const std::lock_guard lock(lock_);
        return onMain_;
    }
    int reads() const
    {
        const std::lock_guard lock(lock_);
        return held_ + onMain_;
    }

private:
    void pass()
    {
        std::unique_lock lock(lock_);
        if (main_.isCurrent()) {
            ++onMain_;
            return;
        }
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }

    const Executor& main_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int held_ = 0; // reads that reached the gate off the main thread
    int onMain_ = 0;
};

} // namespace ostrel::test
