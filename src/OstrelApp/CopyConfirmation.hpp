// The check mark of a copy button (the assistant command in the settings, the
// help window's command rows): on from a press until 1.5 s after it. Each
// press schedules its own clearing, so the first press's task ends the mark;
// a later press neither restarts nor extends it. Main executor only.
#pragma once

#include "OstrelApp/Observable.hpp"

#include <chrono>
#include <memory>

namespace ostrel {

class Executor;

class CopyConfirmation {
public:
    static constexpr std::chrono::milliseconds shown{1500};

    // Without an executor nothing could clear the mark, so none is shown.
    explicit CopyConfirmation(Executor* main) : main_(main) {}
    CopyConfirmation(const CopyConfirmation&) = delete;
    CopyConfirmation& operator=(const CopyConfirmation&) = delete;

    Observable<bool> copied{false};

    // Call after the text is on the clipboard.
    void pressed();

private:
    Executor* main_;
    // Tasks still due after the owner is gone touch nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ostrel
