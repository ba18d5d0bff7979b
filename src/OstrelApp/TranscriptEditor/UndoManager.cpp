/*
 * Keeps two stacks of closures and a state that tells registerAction which stack a new action
 * belongs on. run() pops an action, sets the state and runs it; an action that registers its
 * inverse then lands on the other stack. canUndo and canRedo are republished after each change.
 */
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"

#include <utility>

namespace ostrel {

void UndoManager::registerAction(Action action)
{
    switch (state_) {
    case State::undoing:
        redo_.push_back(std::move(action));
        break;
    case State::redoing:
        undo_.push_back(std::move(action));
        break;
    case State::idle:
        undo_.push_back(std::move(action));
        redo_.clear();
        break;
    }
    publish();
}

bool UndoManager::undo() { return run(undo_, State::undoing); }

bool UndoManager::redo() { return run(redo_, State::redoing); }

bool UndoManager::run(std::vector<Action>& stack, State state)
{
    // Refuses while an action is running, so an action that calls undo() or redo() does nothing.
    if (stack.empty() || state_ != State::idle)
        return false;
    Action action = std::move(stack.back());
    stack.pop_back();
    state_ = state;
    // The guard returns the state to idle even if the action throws; the popped action is then
    // lost.
    struct Reset {
        State& s;
        ~Reset() { s = State::idle; }
    } reset{state_};
    action();
    publish();
    return true;
}

void UndoManager::publish()
{
    canUndo_.set(!undo_.empty());
    canRedo_.set(!redo_.empty());
}

} // namespace ostrel
