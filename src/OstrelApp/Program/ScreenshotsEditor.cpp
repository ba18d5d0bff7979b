// "editor --session DIR": a session's editor window as the shell builds it
// (its transcript, its source.* audio through the real media back-end),
// rendered at its 760 x 640 content size. It writes nothing to the session.
#include "PlayerProbe.hpp"
#include "Screenshots.hpp"

#include "OstrelApp/SessionSummary.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/Views/TranscriptEditorWindow.hpp"
#include "OstrelCore/Sessions/SessionFileGuard.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelPlatform/Desktop/QtMainExecutor.hpp"
#include "OstrelPlatform/Desktop/QtMediaBackend.hpp"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

QImage editorWindow(const ScreenshotRequest& request)
{
    std::optional<fs::path> session;
    const auto& args = request.arguments;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--session" && i + 1 < args.size())
            session = args[++i];
        else if (args[i].starts_with("--session="))
            session = args[i].substr(10);
        else
            throw AppStateFlags::Error("editor takes --session DIR, not " + args[i]);
    }
    if (!session)
        throw AppStateFlags::Error("editor needs --session DIR");
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(*session, error);
    const auto found = SessionFiles::existingTranscript(folder);
    const auto transcript = found ? SessionFileGuard::safeRegularFile(*found, folder) : std::nullopt;
    if (!transcript)
        throw AppStateFlags::Error("no transcript in " + folder.string());
    auto audio = SessionSummary::sessionSource(folder, std::nullopt);
    if (audio)
        audio = SessionFileGuard::safeRegularFile(*audio, folder);

    QtMainExecutor main;
    auto model = std::make_shared<TranscriptEditorModel>(
        folder, *transcript, audio,
        [&main](const fs::path& file) {
            return std::make_unique<TranscriptPlayer>(std::make_shared<QtMediaBackend>(), file, main);
        },
        main);
    if (auto* player = model->player())
        spinUntil([player] { return player->duration().get() > 0; }, 2.0);

    auto controller = TranscriptEditorWindowController::create(model, {}, {}, TranscriptEditorWindow::factory({}));
    auto* window = TranscriptEditorWindow::of(controller->window());
    window->resize(TranscriptEditorWindow::contentSize);
    window->ensurePolished();
    QImage image(TranscriptEditorWindow::contentSize, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(window->palette().color(QPalette::Window));
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show(); // laid out at its size; offscreen, nothing appears
    window->render(&image);
    window->hide();
    if (auto* player = model->player())
        player->teardown();
    return image;
}

} // namespace

void registerEditorScreenshots(ScreenshotRegistry& registry)
{
    registry.add("editor", "--session DIR", editorWindow);
}

} // namespace ostrel
