/*
 * Registers the "diagnostics" screenshot, whose builder sets up an AudioDiagnosticsModel over
 * hand-made seams and manual executors, feeds it samples directly, then shows an
 * AudioDiagnosticsView offscreen and grabs it. The temporary models folder, the fake defaults and
 * the executors all live only inside the builder call.
 */
#include "OstrelApp/Diagnostics/Views/DiagnosticsScreenshots.hpp"

#include "OstrelApp/Diagnostics/AudioDiagnosticsModel.hpp"
#include "OstrelApp/Diagnostics/Views/AudioDiagnosticsView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fstream>

namespace ostrel {

void addDiagnosticsScreenshots(ScreenshotRegistry& registry)
{
    registry.add("diagnostics", "", [](const ScreenshotRequest& request) {
        // The screenshot takes no arguments; the first extra one is named in the thrown error.
        if (!request.arguments.empty())
            throw AppStateFlags::Error("diagnostics takes no options, not " + request.arguments.front());
        // QTemporaryDir deletes the folder when the builder returns, which is after the grab has
        // been taken.
        QTemporaryDir models;
        const std::filesystem::path root = models.path().toStdString();
        const auto whisper = ModelCatalog::spec(EngineKind::whisper);
        for (const auto& marker : whisper.markers) {
            const auto file = root / whisper.dirName / marker;
            std::filesystem::create_directories(file.parent_path());
            // Each marker file of the whisper pack is filled with 700 * 1024 = 716,800 bytes of
            // 'w' so the pack reads as present.
            std::ofstream(file) << std::string(700 * 1024, 'w');
        }
        InMemoryUserDefaults defaults;
        ManualExecutor main;
        // Both worker roles share this one executor.
        ManualExecutor workers; // never run: the sample below is applied by hand
        // The same number is given to the second sample process below, so the sample includes this
        // application's own process.
        constexpr int32_t self = 4242;
        AudioDiagnosticsSeams seams;
        seams.micStatus = [] { return MicStatus::authorized; };
        seams.defaults = &defaults;
        seams.modelsRoot = root;
        seams.selfPID = self;
        AudioDiagnosticsModel model(main, workers, workers, std::move(seams));
        DiagnosticsSample sample;
        sample.processes = {{3120, "org.mozilla.firefox", false, true},
                            {self, "com.vendrix.Ostrel", true, false},
                            {2811, "us.zoom.xos", true, true}};
        sample.processNames = {{2811, "zoom"}, {3120, "firefox"}};
        // Quiet first, then the call application takes the microphone: an edge.
        model.applySample({{sample.processes[0], sample.processes[1]}, sample.processNames});
        for (int i = 0; i < 3; ++i)
            model.applySample(sample);
        AudioDiagnosticsView view(model);
        view.resize(520, 600);
        // Showing appears the model, which rebuilds the rows: lay them out before the grab.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        QCoreApplication::sendPostedEvents();
        return grabOffscreen(view);
    });
}

} // namespace ostrel
