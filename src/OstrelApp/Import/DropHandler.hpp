// Turns audio and video files from outside (the drop target, the menu's
// picker, files the desktop asks us to open) into library sessions of kind
// "dropped" and hands them to the transcription flow, which sends them to the
// service like every other job. Main thread only; the hash, the copy, the
// meta.json write and the duration run on the worker so the GUI never waits
// on a large file. Each file is one import: a start (the flow counts the job),
// then either the written session for the flow to send or the failure that
// ended the import before it; exactly one of the two per start. Only regular
// files are read (files opened from outside may name a FIFO, a device or a
// file of procfs), never past the size they had when checked. Destroying the
// handler cancels a hash or copy in progress; an import that ends before its
// meta.json is written (cancelled or failed) removes the folder it made. Each
// folder holds its import's ImportNote from its making, so one that a killed
// run leaves is known at the next start.
// Many files at once cost the main thread little per file: the settings are
// loaded once for the files handed over together, and the worker hands its
// results back in batches of at most stepsPerTurn a turn of the main
// executor, so the loop between them stays free for everything else.
#pragma once

#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel {

class Executor;
class FileViewer;
class LibraryIndex;
class SettingsStoring;

class DropHandler {
public:
    using Path = std::filesystem::path;
    // Null for success, else the failure.
    using Result = std::exception_ptr;

    enum class DuplicateChoice { openExisting, addAsNew, cancel };

    // What an import reports to the transcription flow (reportingTo).
    struct Callbacks {
        // A folder was chosen; it does not exist yet. The job it gives goes
        // with the rest of the import.
        std::function<TranscriptionJob(const Path& folder)> onStarted = {};
        // The session is written and indexed: the flow sends it, and its
        // progress and end come from the flow. `source` is the audio (the
        // copy, or the file where it is); `duration` in seconds, 0 unknown;
        // `settings` the import's own copy, loaded once when it began.
        std::function<void(const TranscriptionJob& job, const std::string& source, double duration,
                           const OstrelSettings& settings)>
            onCreated = {};
        // The import ended before its session could be sent.
        std::function<void(const TranscriptionJob& job, Result result)> onFinished = {};
    };

    struct Dependencies {
        Executor& main;
        Executor& worker;
        SettingsStoring& settings;
        // The current library root, asked once per import.
        std::function<Path()> libraryRoot;
        Path cachesRoot;
        // Shared with the worker's steps, which may run after the handler is gone.
        std::shared_ptr<LibraryIndex> index;
        // The modal duplicate question for this file name.
        std::function<DuplicateChoice(const std::string& filename)> presentDuplicateAlert;
        FileViewer& viewer;
        Callbacks callbacks;
        // Unset: the system clock and the machine's time zone.
        std::function<SessionDate()> now = {};
        std::string timeZoneID = {};
        // Unset: audioDuration.
        std::function<double(const Path& source)> duration = {};
        // Called on the worker once a file needs nothing more from this
        // import: its session is written, it was found in the library, or it
        // cannot be imported (missing, not a regular file, a step failed). An
        // import that the handler's end cuts short never settles its file.
        // False when that could not be recorded: the session's ImportNote
        // then stays, and the next start settles the file.
        std::function<bool(const Path& file)> settled = {};
    };

    explicit DropHandler(Dependencies deps);
    ~DropHandler();
    DropHandler(const DropHandler&) = delete;
    DropHandler& operator=(const DropHandler&) = delete;

    // How many of the worker's results one turn of the main executor takes.
    static constexpr std::size_t stepsPerTurn = 16;

    // One import per file, started together on the next turn of the main
    // executor with one copy of the settings; returns at once.
    void handle(const std::vector<Path>& files);

    // The file's length in seconds from its container; 0 when unknown,
    // non-finite or not positive. Blocks on the file: call on a worker.
    static double audioDuration(const Path& source);

    // Callbacks that make each import one job of the transcription flow.
    static Callbacks reportingTo(TranscriptionFlow& flow);

private:
    struct Import;
    class Handback;
    void handleOne(const Path& file, const OstrelSettings& settings);
    void afterHash(std::shared_ptr<Import> import);
    void createSession(std::shared_ptr<Import> import);
    void finish(const Import& import, Result result);
    void settle(const Path& file) const;

    Dependencies deps_;
    // Cleared by the destructor; work posted back to the main executor checks it.
    std::shared_ptr<DropHandler*> self_;
    // Requested by the destructor: the worker's hash and copy end early.
    std::stop_source stop_;
    // The worker's results on their way to the main executor; shared with
    // the worker's steps.
    std::shared_ptr<Handback> handback_;
};

} // namespace ostrel
