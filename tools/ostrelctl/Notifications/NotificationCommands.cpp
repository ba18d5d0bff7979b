// app notify KIND, app reveal PATH: one banner (or the menu fallback) through
// the session bus's notification server, and the answer it gets; a path shown
// in the file manager.
#include "App/AppCommandFlags.hpp"
#include "Command.hpp"
#include "QtCommandApp.hpp"

#include "OstrelApp/AppNotificationFallback.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"
#include "OstrelApp/Desktop/FdoNotificationBackend.hpp"
#include "OstrelApp/Desktop/FreedesktopFileViewer.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <map>

using namespace ostrel;

namespace ostrelctl {

namespace {

// A bus reply that never comes must not hang the command.
constexpr int replyTimeoutMs = 10'000;

// The whole text must parse as a non-negative number. For example, "1.5" gives 1.5, while "1.5s",
// "" or "-1" are usage errors.
double seconds(const std::string& text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        throw UsageError{"--wait-action takes a number of seconds"};
    return value;
}

int notifyCommand(Args& args)
{
    const bool fallback = args.flag("--fallback");
    const auto folder = args.value("--folder");
    const auto engine = args.value("--engine");
    const auto message = args.value("--message");
    const auto waitText = args.value("--wait-action");
    const auto flags = readAppFlags(args);
    const auto kind = args.shift();
    if (!kind)
        throw UsageError{"a KIND is required"};
    // Exactly one KIND is allowed; the first extra positional is named in the error.
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
    // -1 means "do not wait for an action after posting".
    const double wait = waitText ? seconds(*waitText) : -1;

    QtCommandApp qt;
    const AppStrings strings = appStringsFor(flags);
    FdoNotificationBackend backend;
    Notifications notifications(strings, backend);
    // Categories are registered and authorization refreshed before any post, so the banner can
    // carry its actions.
    notifications.registerCategories();
    notifications.refreshAuthorization();

    QEventLoop loop;
    std::optional<std::string> routed;
    // Only the first routed action is kept, so a later one cannot overwrite it; every one ends the
    // current wait.
    const auto answer = [&](std::string text) {
        if (!routed)
            routed = std::move(text);
        loop.quit();
    };
    // Each callback reports its own name, and those with an argument add the folder or engine, so
    // output shows which handler a click reached.
    notifications.onRecord = [&] { answer("onRecord"); };
    notifications.onSkip = [&] { answer("onSkip"); };
    notifications.onStop = [&] { answer("onStop"); };
    notifications.onContinue = [&] { answer("onContinue"); };
    notifications.onOpenTranscript = [&](const auto& f) { answer("onOpenTranscript " + f.string()); };
    notifications.onRevealTranscript = [&](const auto& f) { answer("onRevealTranscript " + f.string()); };
    notifications.onMissingModelTapped = [&](const auto& e) { answer("onMissingModelTapped " + e); };

    bool answered = false;
    std::optional<std::uint32_t> posted;
    // The post's completion records the id the server returned, or none if the banner was not
    // posted, and ends the wait.
    const Notifications::PostDone done = [&](std::optional<std::uint32_t> id) {
        answered = true;
        posted = id;
        loop.quit();
    };

    // A fixed manual clock and a manual executor keep the menu controller from moving on its own
    // while the command runs.
    const ManualWallClock clock(WallClock::system().now());
    ManualExecutor executor;
    MenuBarController menu(strings, clock, executor);
    // With `--fallback`, the prompts choose between a banner and a menu prompt. Only
    // `callDetected` and `callEnded` are accepted.
    if (fallback) {
        const AppNotificationFallback prompts{notifications, menu};
        bool banner = false;
        if (*kind == "callDetected")
            banner = prompts.callDetected(done);
        else if (*kind == "callEnded")
            banner = prompts.callEnded(done);
        else
            throw UsageError{"--fallback takes callDetected or callEnded"};
        // When no banner was sent, the menu prompt's name is printed and the command exits 0
        // without touching the bus wait.
        if (!banner) {
            std::cout << "fallback " << menuPromptName(menu.prompt()) << "\n";
            return 0;
        }
    } else {
        // Without `--message`, the error kinds are posted with empty text.
        const std::string text = message.value_or("");
        // Maps each KIND to its post call; `transcriptError` also passes the optional `--engine`
        // through unchanged.
        const std::map<std::string, std::function<void()>> posts = {
            {"callDetected", [&] { notifications.postCallDetected(done); }},
            {"callEnded", [&] { notifications.postCallEnded(done); }},
            {"systemAudioSilent", [&] { notifications.postSystemAudioSilent(done); }},
            {"recordingConsentReminder", [&] { notifications.postRecordingConsentReminder(done); }},
            {"recordingError", [&] { notifications.postRecordingError(text, done); }},
            {"recordingSaved", [&] { notifications.postRecordingSaved(done); }},
            {"recordingIncomplete", [&] { notifications.postRecordingIncomplete(done); }},
            {"memoryWait", [&] { notifications.postMemoryWait(done); }},
            {"transcriptError", [&] { notifications.postTranscriptError(text, engine, done); }},
            {"transcriptReady",
             [&] {
                 // `--folder` is checked inside this entry because only `transcriptReady` reads
                 // it. The session's kind, time, duration and speakers come from that folder.
                 if (!folder)
                     throw UsageError{"transcriptReady needs --folder DIR"};
                 const auto info = SessionSummary::readSessionInfo(*folder, strings);
                 notifications.postTranscriptReady(*folder, info.kind, info.time, info.duration, info.speakers, done);
             }},
        };
        const auto found = posts.find(*kind);
        if (found == posts.end())
            throw UsageError{"unknown KIND " + *kind};
        found->second();
    }
    // The completion can run during the post itself. The loop runs only if it has not, and gives
    // up after `replyTimeoutMs`.
    if (!answered) {
        QTimer::singleShot(replyTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Both a timeout and an empty id print "not posted" and still exit 0.
    if (!posted) {
        std::cout << "not posted\n";
        return 0;
    }
    // `endl` flushes, so a script sees the id before any action wait begins.
    std::cout << "posted " << *posted << std::endl;
    if (wait < 0)
        return 0;
    if (!routed) {
        // Seconds become whole milliseconds, truncated; for example, 2.5 waits 2500 ms unless an
        // action arrives first.
        QTimer::singleShot(static_cast<int>(wait * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Prints the first routed action, or "no action" if none came within the wait.
    std::cout << routed.value_or("no action") << "\n";
    return 0;
}

int revealCommand(Args& args)
{
    const auto path = args.shift();
    if (!path || !args.positional().empty())
        throw UsageError{"one PATH is required"};
    QtCommandApp qt;
    FreedesktopFileViewer viewer;
    QEventLoop loop;
    std::optional<bool> byFileManager;
    // The callback reports whether a file manager showed the path; either way it ends the wait.
    viewer.onRevealed = [&](bool b) {
        byFileManager = b;
        loop.quit();
    };
    viewer.reveal(openedPath(*path, LastName::kept));
    // The reply timeout also applies here when the callback did not run during `reveal`.
    if (!byFileManager) {
        QTimer::singleShot(replyTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // `true` prints "file manager"; `false` or no reply within the timeout prints "xdg-open".
    std::cout << (byFileManager.value_or(false) ? "file manager" : "xdg-open") << "\n";
    return 0;
}

const Registration notify("app notify",
                          "app notify KIND [--fallback] [--folder DIR] [--engine E] [--message TEXT] "
                          "[--wait-action SECONDS]\n"
                          "  KIND: callDetected callEnded systemAudioSilent recordingConsentReminder recordingError\n"
                          "        recordingSaved recordingIncomplete memoryWait transcriptError transcriptReady",
                          notifyCommand);
const Registration reveal("app reveal", "app reveal PATH", revealCommand);

} // namespace
} // namespace ostrelctl
