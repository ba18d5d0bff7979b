// A value that tells its observers when it really changes: assigning the value
// it already holds notifies no one. The application's models expose their
// state this way so views (and tests) subscribe instead of polling.
// Main thread only, like the models that own it. An observer may assign the
// value again or unsubscribe itself (or others) while being notified.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace ostrel {

// Ends a subscription when destroyed (or on reset()); movable, not copyable.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (auto cancel = std::exchange(cancel_, nullptr))
            cancel();
    }

private:
    std::function<void()> cancel_;
};

template <class T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Stores the value; observers run (in subscription order) only when it differs.
    // Returns whether it changed.
    bool set(T value) { return store(value); }
    Observable& operator=(T value)
    {
        store(value);
        return *this;
    }

    // The observer is called on each later change, not with the current value.
    // The subscription may outlive the observable.
    [[nodiscard]] Subscription observe(Observer observer)
    {
        const int id = state_->nextId++;
        state_->observers.emplace(id, std::make_shared<Observer>(std::move(observer)));
        return Subscription([weak = std::weak_ptr<State>(state_), id] {
            if (auto state = weak.lock())
                state->observers.erase(id);
        });
    }

private:
    // One by-value parameter moved once: handing it on to set() by value again
    // makes GCC 12 report the moved-to temporary as maybe-uninitialized.
    bool store(T& value)
    {
        if (value == value_)
            return false;
        value_ = std::move(value);
        notify();
        return true;
    }

    struct State {
        int nextId = 0;
        std::map<int, std::shared_ptr<Observer>> observers;
    };

    void notify()
    {
        // A snapshot, so observers may subscribe or unsubscribe while we call them;
        // one that was removed meanwhile is skipped.
        const auto snapshot = state_->observers;
        const T current = value_;
        for (const auto& [id, observer] : snapshot) {
            if (state_->observers.count(id))
                (*observer)(current);
        }
    }

    T value_{};
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace ostrel
