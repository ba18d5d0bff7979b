// "editor --session DIR [--edit ID]": a session's editor window as the shell
// builds it (its transcript, its source.* audio through the real media
// back-end), rendered at its 760 x 640 content size; --edit opens that replica
// as a click would and waits for the list to stop scrolling. It writes
// nothing to the session.
#include "PlayerProbe.hpp"
#include "Screenshots.hpp"

#include "OstrelApp/Desktop/QtMainExecutor.hpp"
#include "OstrelApp/Desktop/QtMediaBackend.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/Views/ReplicaList.hpp"
#include "OstrelApp/TranscriptEditor/Views/TranscriptEditorWindow.hpp"
#include "OstrelCore/Sessions/SessionFileGuard.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"

#include <QPropertyAnimation>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Only 1 to 18 decimal digits pass, so std::stoll cannot overflow, since eighteen nines is below
// the int64 maximum of about 9.22e18. A sign, a space or empty text throws.
std::int64_t replicaID(const std::string& text)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        throw AppStateFlags::Error("--edit takes a replica id, not " + text);
    return std::stoll(text);
}

QImage editorWindow(const ScreenshotRequest& request)
{
    std::optional<fs::path> session;
    std::optional<std::int64_t> edit;
    const auto& args = request.arguments;
    // Both --session DIR and --session=DIR are accepted, and the later one wins. An option without
    // its value, or any other word, throws.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--session" && i + 1 < args.size())
            session = args[++i];
        else if (args[i].starts_with("--session="))
            session = args[i].substr(10);
        else if (args[i] == "--edit" && i + 1 < args.size())
            edit = replicaID(args[++i]);
        else
            throw AppStateFlags::Error("editor takes --session DIR [--edit ID], not " + args[i]);
    }
    if (!session)
        throw AppStateFlags::Error("editor needs --session DIR");
    std::error_code error;
    // The error_code overload returns an empty path instead of throwing, which then finds no
    // transcript and throws below.
    const fs::path folder = fs::weakly_canonical(*session, error);
    const auto found = SessionFiles::existingTranscript(folder);
    // safeRegularFile's result replaces the found path. An empty result throws for the transcript,
    // but for the audio it only leaves the editor without audio.
    const auto transcript = found ? SessionFileGuard::safeRegularFile(*found, folder) : std::nullopt;
    if (!transcript)
        throw AppStateFlags::Error("no transcript in " + folder.string());
    auto audio = SessionSummary::sessionSource(folder, std::nullopt);
    if (audio)
        audio = SessionFileGuard::safeRegularFile(*audio, folder);

    // The executor lives on this stack for the whole render; the model and its player factory keep
    // references to it.
    QtMainExecutor main;
    auto model = std::make_shared<TranscriptEditorModel>(
        folder, *transcript, audio,
        [&main](const fs::path& file) {
            return std::make_unique<TranscriptPlayer>(std::make_shared<QtMediaBackend>(), file, main);
        },
        main);
    if (auto* player = model->player())
        spinUntil([player] { return player->duration().get() > 0; }, 2.0);

    EditorWindowServices services;
    services.main = &main;
    auto controller = TranscriptEditorWindowController::create(model, {}, {}, TranscriptEditorWindow::factory(services));
    auto* window = TranscriptEditorWindow::of(controller->window());
    window->resize(TranscriptEditorWindow::contentSize);
    window->ensurePolished();
    QImage image(TranscriptEditorWindow::contentSize, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    // The fill is the palette's window colour, not transparency, because the whole window is
    // captured.
    image.fill(window->palette().color(QPalette::Window));
    // With this attribute, show() runs layout and show events without putting a window on screen.
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show(); // laid out at its size; offscreen, nothing appears
    if (edit) {
        auto* list = dynamic_cast<ReplicaList*>(window->replicaList());
        // A list that is not a ReplicaList, or an id that startEditing refuses, throws naming the
        // id.
        if (!list || !list->logic().startEditing(*edit))
            throw AppStateFlags::Error("no replica " + std::to_string(*edit));
        spinUntil([list] { return list->scrollAnimation()->state() == QAbstractAnimation::Stopped; }, 2.0);
        // A condition that is never true makes this a plain 0.05 wait.
        spinUntil([] { return false; }, 0.05); // the focus move and the last paint
    }
    window->render(&image);
    window->hide();
    // The player is torn down before the model and executor leave scope.
    if (auto* player = model->player())
        player->teardown();
    return image;
}

} // namespace

void registerEditorScreenshots(ScreenshotRegistry& registry)
{
    registry.add("editor", "--session DIR [--edit ID]", editorWindow);
}

} // namespace ostrel
