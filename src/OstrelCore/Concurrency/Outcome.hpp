// The result of an asynchronous operation: a value or the error it ended with.
// Handed to completion callbacks in place of a return value or a throw.
#pragma once

#include <exception>
#include <functional>
#include <stop_token>
#include <utility>
#include <variant>

namespace ostrel {

template <class T>
class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::in_place_index<1>, std::move(error)); }
    template <class E>
    static Outcome failure(E error) { return failure(std::make_exception_ptr(std::move(error))); }

    bool hasValue() const { return state_.index() == 0; }
    // The value, or the error rethrown.
    T& get()
    {
        if (!hasValue())
            std::rethrow_exception(std::get<1>(state_));
        return std::get<0>(state_);
    }
    std::exception_ptr error() const { return hasValue() ? nullptr : std::get<1>(state_); }

private:
    template <std::size_t I, class A>
    Outcome(std::in_place_index_t<I> i, A&& a) : state_(i, std::forward<A>(a)) {}
    std::variant<T, std::exception_ptr> state_;
};

template <class T>
using Completion = std::function<void(Outcome<T>)>;

// An operation that starts work and reports once through the completion, on
// any thread; it should stop early when the token asks it to.
template <class T>
using AsyncOperation = std::function<void(std::stop_token, Completion<T>)>;

} // namespace ostrel
