/*
 * Builds the diagnostics window's root: two serial queues, one for snapshots and one for the
 * system-audio test, seams bound to the application's AudioSystem, /proc names, the SystemTap
 * probe, the window and the clipboard, then the model and a view that fills the widget. The
 * destructor takes these down view first and workers last.
 */
#include "OstrelApp/Diagnostics/Views/AudioDiagnosticsRoot.hpp"

#include "OstrelApp/Diagnostics/ProcessNames.hpp"
#include "OstrelApp/Diagnostics/SystemAudioProbe.hpp"
#include "OstrelApp/Diagnostics/Views/AudioDiagnosticsView.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelPlatform/Audio/AudioSystem.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QVBoxLayout>

#include <unistd.h>

namespace ostrel {

AudioDiagnosticsRoot::AudioDiagnosticsRoot(const AudioDiagnosticsEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , defaults_(environment.defaults)
    , snapshotWorker_(std::make_unique<SerialQueue>("com.vendrix.ostrel.diag.snapshot"))
    , testWorker_(std::make_unique<SerialQueue>("com.vendrix.ostrel.diag.systemtest"))
{
    AudioDiagnosticsSeams seams;
    // Captured by reference, so the environment's AudioSystem must outlive this root; the snapshot
    // worker calls it.
    seams.snapshot = [&audio = environment.audio] { return audio.snapshot(); };
    seams.processName = [](int32_t pid) { return ProcessNames::comm(pid); };
    seams.micStatus = environment.micStatus;
    seams.testSystemAudio = [] { return SystemAudioProbe::run(); };
    seams.activate = [this] {
        QWidget* window = this->window();
        window->show();
        window->raise();
        window->activateWindow();
    };
    seams.copyText = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
    // Made here, on main: workers only copy the guard, main reads it.
    seams.toMain = [&main = environment.main, guard = QPointer<QObject>(this)](std::function<void()> task) {
        // The QPointer turns null once the root is destroyed, so a worker result posted late is
        // dropped on main.
        main.post([guard, task = std::move(task)] {
            if (guard)
                task();
        });
    };
    // The root keeps the shared pointer, so this raw pointer stays valid while the model lives.
    seams.defaults = defaults_.get();
    seams.modelsRoot = environment.modelsRoot;
    seams.selfPID = int32_t(::getpid());
    model_ = std::make_unique<AudioDiagnosticsModel>(environment.main, *snapshotWorker_, *testWorker_, std::move(seams));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view reads and observes the model in its constructor, so the model has to exist first.
    view_ = new AudioDiagnosticsView(*model_, this);
    layout->addWidget(view_);
}

AudioDiagnosticsRoot::~AudioDiagnosticsRoot()
{
    // The view observes the model: it goes first, then the model, then the
    // workers are joined (a stalled server is bounded by the layer's limits).
    delete view_;
    model_.reset();
    testWorker_.reset();
    snapshotWorker_.reset();
}

} // namespace ostrel
