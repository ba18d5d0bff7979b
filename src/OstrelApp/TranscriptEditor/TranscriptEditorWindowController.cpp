/*
 * Builds an editor window through a factory, keeps its unsaved mark and title in step with the
 * model, and gates closing behind the unsaved-changes sheet. create() is the only way in: it puts
 * the controller in a shared_ptr so weak_from_this() works in ask(), then wires the model's dirty
 * callback and undo manager. windowShouldClose and confirmUnsavedWork both reach the sheet through
 * ask(), which holds asking_ until the sheet answers, so at most one sheet is open.
 * windowWillClose acts once, guarded by closed_, stopping the player before calling onClose.
 */
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"

#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"

#include <algorithm>
#include <stdexcept>

namespace ostrel {

std::shared_ptr<TranscriptEditorWindowController> TranscriptEditorWindowController::create(
    std::shared_ptr<TranscriptEditorModel> model, SubtitleProvider subtitleProvider, std::function<void()> onClose,
    const WindowFactory& makeWindow)
{
    if (!model || !makeWindow)
        throw std::invalid_argument("editor window: a model and a window factory are required");
    // The constructor is private, so make_shared cannot reach it; the shared_ptr must own the
    // controller before anything calls weak_from_this().
    std::shared_ptr<TranscriptEditorWindowController> controller(
        new TranscriptEditorWindowController(std::move(model), std::move(subtitleProvider), std::move(onClose)));
    // The factory gets the controller by reference, but window_ is still null for the whole of
    // that call.
    controller->window_ = makeWindow(*controller);
    if (!controller->window_)
        throw std::invalid_argument("editor window: the factory made no window");
    // A weak capture keeps the model's callback from holding the controller alive; a shared
    // capture would make a cycle through model_, the callback and the controller.
    std::weak_ptr<TranscriptEditorWindowController> weak = controller;
    controller->model_->onDirtyChanged = [weak](bool dirty) {
        if (auto self = weak.lock())
            self->window_->setModified(dirty);
    };
    controller->model_->setUndoManager(controller->undoManager_);
    // Sets the initial mark directly instead of waiting for the next dirty change.
    controller->window_->setModified(controller->model_->isDirty().get());
    controller->refreshTitle();
    return controller;
}

TranscriptEditorWindowController::TranscriptEditorWindowController(std::shared_ptr<TranscriptEditorModel> model,
                                                                   SubtitleProvider subtitleProvider,
                                                                   std::function<void()> onClose)
    : model_(std::move(model)),
      undoManager_(std::make_shared<UndoManager>()),
      onClose_(std::move(onClose)),
      subtitleProvider_(std::move(subtitleProvider))
{
}

TranscriptEditorWindowController::~TranscriptEditorWindowController()
{
    // The shell may keep the model a little longer; it must not call back
    // into a controller that is gone.
    model_->onDirtyChanged = nullptr;
}

std::string TranscriptEditorWindowController::windowTitle() const
{
    std::string title = model_->title();
    // An empty provider, nullopt or an empty string all leave the bare model title; title
    // "Interview" with subtitle "Draft" gives "Interview — Draft".
    const auto subtitle = subtitleProvider_ ? subtitleProvider_() : std::nullopt;
    if (subtitle && !subtitle->empty())
        title += " \u2014 " + *subtitle;
    return title;
}

void TranscriptEditorWindowController::refreshTitle() { window_->setTitle(windowTitle()); }

// Indexes below 0 count as 0 and above 8 as 8: index 3 gives 84, index 12 gives 224.
int TranscriptEditorWindowController::cascadeOffset(int index) { return std::clamp(index, 0, 8) * 28; }

void TranscriptEditorWindowController::show(int cascadeIndex) { window_->showCentred(cascadeOffset(cascadeIndex)); }

void TranscriptEditorWindowController::reloadFromDiskIfClean()
{
    model_->reloadFromDiskIfClean();
    refreshTitle();
}

bool TranscriptEditorWindowController::hasUnsavedWork() const
{
    // An open replica edit counts as unsaved even when the model is not dirty.
    return model_->isDirty().get() || model_->editingReplicaID().get().has_value();
}

bool TranscriptEditorWindowController::windowShouldClose()
{
    // closed_ covers a request after the close already happened; closeApproved_ covers one after
    // the sheet approved it.
    if (closed_ || closeApproved_ || !hasUnsavedWork())
        return true;
    if (!asking_) {
        // Answers false now; an approving sheet later calls window_->close(), which comes back
        // here and passes because closeApproved_ is then set. The raw this is safe to use because
        // ask() drops the answer when the controller is gone.
        ask([this](bool approved) {
            if (approved)
                window_->close();
        });
    }
    return false;
}

void TranscriptEditorWindowController::windowWillClose()
{
    if (closed_)
        return;
    // Set first so a second call, even one raised from inside teardown or onClose, returns at
    // once. onClose_ is moved out before it runs, so it runs only once and the member is already
    // empty if the owner destroys this controller during the call.
    closed_ = true;
    if (auto* player = model_->player())
        player->teardown();
    // Last: the owner may drop this controller here.
    if (auto onClose = std::move(onClose_))
        onClose();
}

void TranscriptEditorWindowController::confirmUnsavedWork(std::function<void(bool)> done)
{
    if (closed_ || closeApproved_ || !hasUnsavedWork()) {
        done(true);
        return;
    }
    // A second request while the sheet is up answers no instead of queuing; the first caller still
    // gets the sheet's answer.
    if (asking_) {
        done(false);
        return;
    }
    window_->bringForward();
    ask(std::move(done));
}

void TranscriptEditorWindowController::ask(std::function<void(bool)> decided)
{
    asking_ = true;
    // The sheet may answer after the owner has dropped the controller; then the lock fails and
    // `decided` is never called.
    std::weak_ptr<TranscriptEditorWindowController> weak = weak_from_this();
    window_->askUnsaved([weak, decided = std::move(decided)](UnsavedChoice choice) {
        auto self = weak.lock();
        if (!self)
            return;
        // Cleared before any branch so that after a failed save or Cancel a later request can open
        // a new sheet.
        self->asking_ = false;
        switch (choice) {
        case UnsavedChoice::save:
            // A failed save keeps the window; the view shows the model's error.
            if (!self->model_->save()) {
                decided(false);
                return;
            }
            self->closeApproved_ = true;
            decided(true);
            return;
        case UnsavedChoice::discard:
            // Discard approves the close without touching the model, so the model stays dirty and
            // only closeApproved_ lets later checks through.
            self->closeApproved_ = true;
            decided(true);
            return;
        case UnsavedChoice::cancel:
            decided(false);
            return;
        }
    });
}

} // namespace ostrel
