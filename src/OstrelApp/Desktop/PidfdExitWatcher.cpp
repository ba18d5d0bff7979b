/*
 * Waits for a set of processes to end by watching each one's pidfd with a socket notifier on the
 * main loop. Each watch replaces the previous one. The callback runs once: when the last watched
 * descriptor signals, or on the next loop turn when none could be watched. A generation counter
 * stops a deferred report from an older watch.
 */
#include "OstrelApp/Desktop/PidfdExitWatcher.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/System/ProcessHandle.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>

namespace ostrel {

PidfdExitWatcher::PidfdExitWatcher() = default;

PidfdExitWatcher::~PidfdExitWatcher() { cancel(); }

void PidfdExitWatcher::watch(std::vector<int> pids, std::function<void()> onAllExited)
{
    cancel();
    onAllExited_ = std::move(onAllExited);
    const int generation = generation_;
    for (const int pid : pids) {
        // Non-positive numbers are skipped, never opened.
        if (pid <= 0)
            continue;
        ProcessHandle process = ProcessHandle::open(pid);
        if (!process.valid()) {
            // Already gone, or it cannot be watched: then it must not hold
            // the call open either.
            if (!process.gone())
                ostrelLog("capture: cannot watch process " + std::to_string(pid) + " (errno " +
                          std::to_string(errno) + ")");
            continue;
        }
        const int fd = process.fd();
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // A pidfd becomes readable when its process exits.
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { exited(fd); });
        watched_.emplace(fd, Watched{std::move(process), notifier});
    }
    if (watched_.empty()) {
        // Nothing left to wait for: report on the next turn, never inline.
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == generation_ && onAllExited_)
                std::exchange(onAllExited_, nullptr)();
        });
    }
}

void PidfdExitWatcher::cancel()
{
    ++generation_;
    onAllExited_ = nullptr;
    for (auto& [fd, watched] : watched_) {
        // Disabled at once so the descriptor is no longer polled; the notifier object itself goes
        // on the next turn.
        watched.notifier->setEnabled(false);
        watched.notifier->deleteLater();
    }
    watched_.clear(); // closes the pidfds, after their notifiers are off
}

void PidfdExitWatcher::exited(int fd)
{
    const auto found = watched_.find(fd);
    // A descriptor no longer in the map, e.g. after a cancel, is ignored.
    if (found == watched_.end())
        return;
    found->second.notifier->setEnabled(false);
    found->second.notifier->deleteLater();
    watched_.erase(found);
    if (watched_.empty() && onAllExited_)
        std::exchange(onAllExited_, nullptr)();
}

} // namespace ostrel
