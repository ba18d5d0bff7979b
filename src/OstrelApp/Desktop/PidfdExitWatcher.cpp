#include "OstrelApp/Desktop/PidfdExitWatcher.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel {

PidfdExitWatcher::PidfdExitWatcher() = default;

PidfdExitWatcher::~PidfdExitWatcher() { cancel(); }

void PidfdExitWatcher::watch(std::vector<int> pids, std::function<void()> onAllExited)
{
    cancel();
    onAllExited_ = std::move(onAllExited);
    const int generation = generation_;
    for (const int pid : pids) {
        if (pid <= 0)
            continue;
        const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) {
            // ESRCH: already gone. Anything else: it cannot be watched, so it
            // must not hold the call open either.
            if (errno != ESRCH)
                ostrelLog("capture: cannot watch process " + std::to_string(pid) + " (errno " +
                          std::to_string(errno) + ")");
            continue;
        }
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { exited(fd); });
        watched_[fd] = notifier;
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
    for (auto& [fd, notifier] : watched_) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
    }
    watched_.clear();
}

void PidfdExitWatcher::exited(int fd)
{
    const auto found = watched_.find(fd);
    if (found == watched_.end())
        return;
    found->second->setEnabled(false);
    found->second->deleteLater();
    ::close(fd);
    watched_.erase(found);
    if (watched_.empty() && onAllExited_)
        std::exchange(onAllExited_, nullptr)();
}

} // namespace ostrel
