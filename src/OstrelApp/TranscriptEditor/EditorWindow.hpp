// What the editor's window controller needs of its window: title, unsaved
// mark, placement, the unsaved-changes sheet and closing. The Qt window
// implements it; logic tests use a fake that records the calls.
#pragma once

#include <functional>
#include <string>

namespace ostrel {

enum class UnsavedChoice { save, discard, cancel };

class EditorWindow {
public:
    virtual ~EditorWindow() = default;

    virtual void setTitle(const std::string& title) = 0;
    virtual void setModified(bool modified) = 0;
    // Centres on the available screen area, moves `offset` px right and down,
    // then shows, raises and activates the window.
    virtual void showCentred(int offset) = 0;
    // Shows, raises and activates an open window (before a question).
    virtual void bringForward() = 0;
    // Opens the unsaved-changes sheet, window-modal, and returns at once; the
    // choice arrives later on the main thread.
    virtual void askUnsaved(std::function<void(UnsavedChoice)> answer) = 0;
    // Asks the window to close: the request comes back through
    // windowShouldClose like a click on the close button.
    virtual void close() = 0;
};

} // namespace ostrel
