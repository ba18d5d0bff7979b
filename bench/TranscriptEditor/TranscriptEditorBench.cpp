// The editor window's goals on a 5,000-replica transcript, offscreen:
//   OpenEditor/5000: read, parse, build the window and its list, first paint < 300 ms
//     (floor: reading and parsing the file alone, ParseOnly/5000);
//   CommitAndUndo/5000: one commit and its undo with the window open < 1 ms;
//   ThousandCommits/5000: RSS growth of 1,000 commits < 50 MB (counter rss_growth_mb).
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"
#include "OstrelApp/TranscriptEditor/Views/ReplicaList.hpp"
#include "OstrelApp/TranscriptEditor/Views/TranscriptEditorWindow.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Transcript/TranscriptDocument.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Sets the platform before test::desktopTestApp() is called; a QT_QPA_PLATFORM value that is
// already set is kept, otherwise offscreen is used.
void application()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    test::desktopTestApp();
}

fs::path transcriptOf(int replicas)
{
    // One transcript per run, removed when the bench ends.
    static const test::TempDir folder;
    const fs::path file = folder / "transcript.md";
    // The file is written once; later calls return it whatever count they pass, so the first
    // caller's count decides its size.
    if (fs::exists(file))
        return file;
    std::ofstream out(file, std::ios::binary);
    out << "# Bench\nGigaAM v3 - 01.02.2026 14:30\n\n";
    char line[160];
    for (int n = 0; n < replicas; ++n) {
        // Timestamps count one second per replica as hours, minutes and seconds, e.g. n = 3725
        // gives [01:02:05]; speakers cycle through four numbers by n % 4.
        std::snprintf(line, sizeof line, "[%02d:%02d:%02d] **Speaker %d**: Replica %d with **some bold** words in it\n\n",
                      n / 3600, (n / 60) % 60, n % 60, n % 4, n);
        out << line;
    }
    return file;
}

double rssMegabytes()
{
    // The second field of statm is the resident page count; times the page size over 2^20 gives
    // MiB, e.g. 25,600 pages of 4,096 bytes is 100.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Editor {
    ManualExecutor main;
    std::shared_ptr<TranscriptEditorModel> model;
    std::shared_ptr<TranscriptEditorWindowController> controller;
    TranscriptEditorWindow* window = nullptr;

    explicit Editor(const fs::path& file)
    {
        model = std::make_shared<TranscriptEditorModel>(file.parent_path(), file, std::nullopt, nullptr, main);
        EditorWindowServices services;
        services.main = &main;
        controller = TranscriptEditorWindowController::create(model, {}, [] {}, TranscriptEditorWindow::factory(services));
        window = TranscriptEditorWindow::of(controller->window());
        // A fixed size and WA_DontShowOnScreen let show() lay the window out without putting it on
        // screen.
        window->resize(TranscriptEditorWindow::contentSize);
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
    }
    ~Editor()
    {
        controller.reset();
        // Delivers pending deferred-delete events right away, so anything queued for deferred
        // deletion is destroyed before the next editor is built.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void paint()
    {
        // Rendering into an image of the content size paints the whole window once, which counts
        // as the first paint in the open goal.
        QImage image(TranscriptEditorWindow::contentSize, QImage::Format_ARGB32_Premultiplied);
        window->render(&image);
    }
};

void OpenEditor(benchmark::State& state)
{
    application();
    const fs::path file = transcriptOf(static_cast<int>(state.range(0)));
    // Held in an optional so each iteration builds a fresh editor in the timed part and destroys
    // it while timing is paused.
    std::optional<Editor> editor;
    for (auto _ : state) {
        editor.emplace(file);
        editor->paint();
        state.PauseTiming();
        editor.reset(); // closing is not part of opening
        state.ResumeTiming();
    }
    state.counters["goal_ms"] = 300;
}
BENCHMARK(OpenEditor)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);

void ParseOnly(benchmark::State& state)
{
    const fs::path file = transcriptOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        // Reads the whole file each iteration, so the floor covers reading as well as parsing.
        std::string text((std::istreambuf_iterator<char>(in)), {});
        benchmark::DoNotOptimize(TranscriptDocument::parse(text).replicas.size());
    }
}
BENCHMARK(ParseOnly)->Arg(5000)->Unit(benchmark::kMillisecond);

void CommitAndUndo(benchmark::State& state)
{
    application();
    Editor editor(transcriptOf(static_cast<int>(state.range(0))));
    editor.paint();
    auto& undo = editor.controller->undoManager();
    int n = 0;
    for (auto _ : state) {
        // Edits replica 2500, the middle of 5,000; the undo restores it, so every iteration starts
        // from the same document while the new text differs by n.
        editor.model->beginEditing(2500);
        editor.model->setEditingText({{"changed " + std::to_string(++n), false}});
        editor.model->commitEditing();
        undo.undo();
    }
    state.counters["goal_ms"] = 1;
}
BENCHMARK(CommitAndUndo)->Arg(5000)->Unit(benchmark::kMicrosecond);

void ThousandCommits(benchmark::State& state)
{
    application();
    double growth = 0;
    for (auto _ : state) {
        // Editor construction and the RSS samples sit outside the timed part, so the time covers
        // only the 1,000 commits.
        state.PauseTiming();
        Editor editor(transcriptOf(static_cast<int>(state.range(0))));
        editor.paint();
        const double before = rssMegabytes();
        state.ResumeTiming();
        for (int n = 0; n < 1000; ++n) {
            // Each commit edits a different replica, n·5 from 0 to 4,995, staying within the 5,000
            // replicas.
            editor.model->beginEditing(n * 5);
            editor.model->setEditingText({{"commit " + std::to_string(n), false}});
            editor.model->commitEditing();
        }
        state.PauseTiming();
        // Sampled while the editor is still alive, before it is destroyed at the end of the
        // iteration.
        growth = rssMegabytes() - before;
        state.ResumeTiming();
    }
    state.counters["rss_growth_mb"] = growth;
    state.counters["goal_mb"] = 50;
}
// One iteration, so rss_growth_mb reports a single run of 1,000 commits.
BENCHMARK(ThousandCommits)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
