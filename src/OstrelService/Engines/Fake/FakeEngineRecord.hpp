// The bookkeeping both fake engines share: one call at a time, a scripted
// prewarm failure, load/unload/prewarm counts and a record of every call
// (CALL has a `cancelled` flag), all behind one lock.
#pragma once

#include "OstrelCore/Concurrency/OneCallAtATime.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"

#include <exception>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace ostrel {

template <class Call>
class FakeEngineRecord {
public:
    void failPrewarm(std::exception_ptr error)
    {
        std::lock_guard lock(lock_);
        prewarmFailure_ = std::move(error);
    }
    std::vector<Call> calls() const
    {
        std::lock_guard lock(lock_);
        return calls_;
    }
    int loads() const // times the "models" were loaded
    {
        std::lock_guard lock(lock_);
        return loads_;
    }
    int unloads() const // unload calls that released loaded models
    {
        std::lock_guard lock(lock_);
        return unloads_;
    }
    bool loaded() const
    {
        std::lock_guard lock(lock_);
        return loaded_;
    }
    int prewarms() const
    {
        std::lock_guard lock(lock_);
        return prewarms_;
    }

protected:
    // Waits for the turn, records CALL, loads on first use and runs WORK;
    // marks the record when cancellation ends the call.
    template <class Work>
    decltype(auto) runCall(const std::stop_token& stop, Call call, Work&& work)
    {
        return turn_.run(stop, [&]() -> decltype(auto) {
            size_t index;
            {
                std::lock_guard lock(lock_);
                index = calls_.size();
                calls_.push_back(std::move(call));
            }
            try {
                loadIfNeeded();
                return work();
            } catch (...) {
                if (isCancellation(std::current_exception())) {
                    std::lock_guard lock(lock_);
                    calls_[index].cancelled = true;
                }
                throw;
            }
        });
    }

    void prewarmModels(const std::stop_token& stop)
    {
        turn_.run(stop, [&] {
            {
                std::lock_guard lock(lock_);
                ++prewarms_;
                if (prewarmFailure_)
                    std::rethrow_exception(prewarmFailure_);
            }
            loadIfNeeded();
        });
    }

    void unloadModels()
    {
        turn_.runToEnd([&] {
            std::lock_guard lock(lock_);
            if (loaded_) {
                loaded_ = false;
                ++unloads_;
            }
        });
    }

    mutable std::mutex lock_;

private:
    void loadIfNeeded()
    {
        std::lock_guard lock(lock_);
        if (!loaded_) {
            loaded_ = true;
            ++loads_;
        }
    }

    OneCallAtATime turn_;
    std::vector<Call> calls_;
    std::exception_ptr prewarmFailure_;
    bool loaded_ = false;
    int loads_ = 0, unloads_ = 0, prewarms_ = 0;
};

} // namespace ostrel
