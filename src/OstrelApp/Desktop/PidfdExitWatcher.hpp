// Waits on the main loop for a set of processes to end, through pidfds, so a
// reused process number cannot fool it. Main thread only.
#pragma once

#include "OstrelApp/ProcessExitWatching.hpp"
#include "OstrelPlatform/System/ProcessHandle.hpp"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace ostrel {

class PidfdExitWatcher final : public QObject, public ProcessExitWatching {
public:
    PidfdExitWatcher();
    ~PidfdExitWatcher() override;

    void watch(std::vector<int> pids, std::function<void()> onAllExited) override;
    void cancel() override;

    // Processes still watched.
    std::size_t watchedCount() const { return watched_.size(); }

private:
    void exited(int fd);

    struct Watched {
        ProcessHandle process;
        QSocketNotifier* notifier = nullptr;
    };
    std::map<int, Watched> watched_; // by the process's pidfd
    std::function<void()> onAllExited_;
    int generation_ = 0;
};

} // namespace ostrel
