// Whether the owner of posted work still lives, and the one hop that uses it:
// "do this on a worker, then that on the main thread while the owner lives".
// The owner keeps a Liveness member; work it posts keeps a Liveness::Token.
// The owner is destroyed on the main thread, so there a token that is alive
// when a task starts stays alive until the task ends; on a worker it is only
// a hint (skip a read for an owner that is gone).
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"

#include <memory>
#include <type_traits>
#include <utility>

namespace ostrel {

class Liveness {
public:
    class Token {
    public:
        Token() = default; // of no owner: never alive
        bool alive() const { return !life_.expired(); }
        // `task` made to do nothing once the owner is gone.
        template <class F>
        auto guard(F task) const
        {
            return [life = *this, task = std::move(task)](auto&&... arguments) mutable {
                if (life.alive())
                    task(std::forward<decltype(arguments)>(arguments)...);
            };
        }

    private:
        friend class Liveness;
        explicit Token(std::weak_ptr<const void> life) : life_(std::move(life)) {}
        std::weak_ptr<const void> life_;
    };

    Liveness() = default;
    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    Token token() const { return Token(life_); }

private:
    std::shared_ptr<const void> life_ = std::make_shared<char>(0);
};

// Runs `work` on `worker`, then `then` with its result (nothing for void) on
// `main`. Neither part runs for an owner that is gone: the worker skips
// `work` (a hint), the main thread drops `then` (exact). Two hops posted to
// one worker keep their order on it, and their `then`s on main. `work` runs
// on a worker's thread, which no exception may leave: it is noexcept.
template <class Work, class Then>
void onWorkerThenMain(Executor& worker, Executor& main, Liveness::Token owner, Work work, Then then)
{
    static_assert(std::is_nothrow_invocable_v<Work&>, "catch inside the worker's part and mark it noexcept");
    worker.post([&main, owner, work = std::move(work), then = std::move(then)]() mutable {
        if (!owner.alive())
            return;
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            main.post(owner.guard(std::move(then)));
        } else {
            main.post(owner.guard([then = std::move(then), result = work()]() mutable { then(std::move(result)); }));
        }
    });
}

} // namespace ostrel
