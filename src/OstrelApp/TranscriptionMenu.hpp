// What the transcription flow changes on the tray item: the active model and
// the missing-model item, and the status only where the flow keeps its own
// activity model (a tool, a test of the flow alone): in the application the
// status comes from the coordinator's AppActivity. status() is what was
// shown, for read-outs; no decision reads it. MenuBarController is the real
// one; tests record and ostrelctl prints through the same seam.
#pragma once

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/MenuBarController.hpp"

#include <optional>
#include <string>

namespace ostrel {

class TranscriptionMenu {
public:
    virtual ~TranscriptionMenu() = default;
    virtual AppStatus status() const = 0;
    virtual void setStatus(AppStatus status) = 0;
    virtual void setActiveModel(std::string model) = 0;
    virtual void setMissingModel(std::optional<std::string> engine) = 0;
};

class MenuBarTranscriptionMenu final : public TranscriptionMenu {
public:
    explicit MenuBarTranscriptionMenu(MenuBarController& controller) : controller_(controller) {}
    AppStatus status() const override { return controller_.status(); }
    void setStatus(AppStatus status) override { controller_.setStatus(std::move(status)); }
    void setActiveModel(std::string model) override { controller_.setActiveModel(std::move(model)); }
    void setMissingModel(std::optional<std::string> engine) override { controller_.setMissingModel(std::move(engine)); }

private:
    MenuBarController& controller_;
};

} // namespace ostrel
