// The audio diagnostics window's root as the program hosts it: the view over
// its own model, the model's two workers (snapshot, system-audio test) and
// the real seams: the application's AudioSystem, /proc names, SystemTap, the
// clipboard. Destroying it drops late results and joins the workers.
#pragma once

#include "OstrelApp/Diagnostics/AudioDiagnosticsModel.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

namespace ostrel {

class AudioDiagnosticsView;
class AudioSystem;
class Executor;
class SerialQueue;
class UserDefaults;

struct AudioDiagnosticsEnvironment {
    Executor& main; // the main thread's executor
    AudioSystem& audio; // the application's one, shared with the call monitor
    std::function<int()> micStatus;
    std::shared_ptr<const UserDefaults> defaults;
    std::filesystem::path modelsRoot;
};

class AudioDiagnosticsRoot : public QWidget {
public:
    explicit AudioDiagnosticsRoot(const AudioDiagnosticsEnvironment& environment, QWidget* parent = nullptr);
    ~AudioDiagnosticsRoot() override;

    AudioDiagnosticsModel& model() { return *model_; }
    AudioDiagnosticsView& view() { return *view_; }

private:
    std::shared_ptr<const UserDefaults> defaults_;
    // Declared before the model: the model goes first, then the workers are joined.
    std::unique_ptr<SerialQueue> snapshotWorker_;
    std::unique_ptr<SerialQueue> testWorker_;
    std::unique_ptr<AudioDiagnosticsModel> model_;
    AudioDiagnosticsView* view_ = nullptr;
};

} // namespace ostrel
