// transcript copy, transcript open, transcript open-editor: the transcript
// actions on session folders of a library, with console seams that print
// what the desktop would be asked to do.
#include "Command.hpp"

#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/TranscriptAccess/TranscriptAccess.hpp"
#include "OstrelApp/TranscriptEditor/EditorWindow.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"
#include "OstrelApp/Desktop/QtClipboard.hpp"

#include <QGuiApplication>
#include <QTimer>

#include <charconv>
#include <filesystem>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {

namespace {

namespace fs = std::filesystem;

// Prints the open and reveal requests that would otherwise go to the desktop.
class ConsoleViewer final : public FileViewer {
public:
    void open(const fs::path& file) override { std::cout << "open " << file.string() << "\n"; }
    void reveal(const fs::path& path) override { std::cout << "reveal " << path.string() << "\n"; }
};

// Keeps the last text set, so --print can write one flavour; each setText overwrites both.
class HeldClipboard final : public Clipboard {
public:
    void setText(const std::string& plain, const std::string& rtf) override
    {
        this->plain = plain;
        this->rtf = rtf;
    }
    std::string plain;
    std::string rtf;
};

// An editor window that shows nothing; closing is never asked for here.
class ConsoleWindow final : public EditorWindow {
public:
    void setTitle(const std::string&) override { }
    void setModified(bool) override { }
    void showCentred(int) override { }
    void bringForward() override { }
    void askUnsaved(std::function<void(UnsavedChoice)>) override { }
    void close() override { }
};

// --library is required; its value goes through openedPath before use as the library root.
fs::path libraryOption(Args& args)
{
    const auto library = args.value("--library");
    if (!library)
        throw UsageError{"--library DIR is required"};
    return openedPath(*library);
}

// Members are constructed in declaration order, so viewer, clipboard and main exist before access
// is given references to them.
struct Console {
    ConsoleViewer viewer;
    HeldClipboard clipboard;
    ManualExecutor main;
    TranscriptAccess access;

    // The root is captured by value as the library-root provider; editor windows are
    // ConsoleWindows, and a given clipboardOverride takes the held clipboard's place.
    explicit Console(fs::path root, Clipboard* clipboardOverride = nullptr)
        : access(TranscriptAccess::Services{
              viewer, clipboardOverride ? *clipboardOverride : clipboard, main, [root] { return root; },
              [](TranscriptEditorWindowController&) { return std::make_unique<ConsoleWindow>(); }, nullptr, nullptr})
    {
    }
};

// Needs exactly one FOLDER and exactly one of --print or --hold; --print uses the held clipboard,
// --hold the real one through Qt.
int copyCommand(Args& args)
{
    const auto root = libraryOption(args);
    const auto print = args.value("--print");
    const auto hold = args.value("--hold");
    const auto folder = args.shift();
    if (!folder || !args.positional().empty())
        throw UsageError{"one FOLDER is required"};
    if (print.has_value() == hold.has_value())
        throw UsageError{"give either --print plain|rtf or --hold SECONDS"};
    if (print) {
        if (*print != "plain" && *print != "rtf")
            throw UsageError{"--print takes plain or rtf"};
        Console console(root);
        // A refused copy exits with 1 and prints nothing.
        if (!console.access.copyTranscript(*folder))
            return 1;
        // The flavour is written as is, with no newline added.
        std::cout << (*print == "plain" ? console.clipboard.plain : console.clipboard.rtf);
        return 0;
    }
    double seconds = 0;
    const auto [end, ec] = std::from_chars(hold->data(), hold->data() + hold->size(), seconds);
    // from_chars must consume the whole text, and the value must be within 0 to 3600; "1.5" passes
    // and becomes a 1500 ms timer.
    if (ec != std::errc() || end != hold->data() + hold->size() || seconds < 0 || seconds > 3600)
        throw UsageError{"--hold takes a number of seconds (at most 3600)"};
    // Qt requires argc and argv to stay valid while the application object lives; these locals
    // last until the function returns.
    int argc = 1;
    char name[] = "ostrelctl";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    // Created after the QGuiApplication, which Qt's clipboard needs to exist.
    QtClipboard clipboard;
    Console console(root, &clipboard);
    if (!console.access.copyTranscript(*folder))
        return 1;
    // endl flushes, so a process reading stdout sees "holding" before the event loop blocks.
    std::cout << "holding" << std::endl;
    // The event loop keeps the clipboard content served until the timer quits it.
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QGuiApplication::quit);
    app.exec();
    return 0;
}

int openCommand(Args& args)
{
    const auto root = libraryOption(args);
    const auto folder = args.shift();
    if (!folder || !args.positional().empty())
        throw UsageError{"one FOLDER is required"};
    Console console(root);
    console.access.openTranscript(*folder);
    return 0;
}

// Handles each FOLDER in order; an opened editor prints its paths, cascade index and subtitle, a
// window already open prints "front", and other outcomes print only what the viewer seam prints.
int openEditorCommand(Args& args)
{
    const auto root = libraryOption(args);
    const auto folders = args.positional();
    if (folders.empty())
        throw UsageError{"at least one FOLDER is required"};
    Console console(root);
    for (const auto& folder : folders) {
        const auto opening = console.access.openTranscriptEditor(folder);
        using Kind = TranscriptAccess::EditorOpening::Kind;
        if (opening.kind == Kind::opened) {
            const auto subtitle = TranscriptAccess::subtitle(folder, SessionPathBuilder::currentTimeZoneID());
            std::cout << "editor " << opening.key << " transcript=" << opening.transcript.string()
                      << " audio=" << (opening.audio ? opening.audio->string() : "none")
                      << " cascade=" << opening.cascadeIndex << " subtitle=" << subtitle.value_or("none") << "\n";
        } else if (opening.kind == Kind::broughtForward) {
            std::cout << "front " << opening.key << "\n";
        }
        // Runs the work posted to the manual executor before the next folder, so each folder's
        // main-thread tasks finish in order.
        console.main.runUntilIdle();
    }
    return 0;
}

const Registration copy("transcript copy",
                        "transcript copy FOLDER --library DIR (--print plain|rtf | --hold SECONDS)\n"
                        "  prints a clipboard flavour, or holds both on the X11 clipboard; exit 1 when refused",
                        copyCommand);
const Registration open("transcript open", "transcript open FOLDER --library DIR   (prints open PATH or reveal FOLDER)",
                        openCommand);
const Registration openEditor("transcript open-editor",
                              "transcript open-editor FOLDER... --library DIR\n"
                              "  prints editor KEY transcript=PATH audio=PATH|none cascade=N subtitle=TEXT|none,\n"
                              "  front KEY or reveal FOLDER per folder; marks ready sessions viewed",
                              openEditorCommand);

} // namespace
} // namespace ostrelctl
