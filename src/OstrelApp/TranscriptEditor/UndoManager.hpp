// The editor window's undo and redo stacks. Registering while an undo runs
// files a redo; while a redo runs, an undo; otherwise an undo, and the redo
// stack is cleared. No grouping, no limit, no action names.
#pragma once

#include "OstrelApp/Observable.hpp"

#include <cstddef>
#include <functional>
#include <vector>

namespace ostrel {

class UndoManager {
public:
    using Action = std::function<void()>;

    void registerAction(Action action);
    // Pops and runs the top action; false when the stack is empty.
    bool undo();
    bool redo();

    const Observable<bool>& canUndo() const { return canUndo_; }
    Observable<bool>& canUndo() { return canUndo_; }
    const Observable<bool>& canRedo() const { return canRedo_; }
    Observable<bool>& canRedo() { return canRedo_; }
    std::size_t undoCount() const { return undo_.size(); }
    std::size_t redoCount() const { return redo_.size(); }
    bool isUndoing() const { return state_ == State::undoing; }
    bool isRedoing() const { return state_ == State::redoing; }

private:
    enum class State { idle, undoing, redoing };
    bool run(std::vector<Action>& stack, State state);
    void publish();

    std::vector<Action> undo_;
    std::vector<Action> redo_;
    State state_ = State::idle;
    Observable<bool> canUndo_{false};
    Observable<bool> canRedo_{false};
};

} // namespace ostrel
