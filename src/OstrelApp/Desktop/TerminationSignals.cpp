/*
 * Delivers SIGTERM, SIGINT and SIGHUP either as callbacks on the Qt loop, through a signalfd
 * watched by a QSocketNotifier, or through a bounded sigtimedwait. Both routes rely on the signals
 * being blocked by block(); otherwise their default action would end the process. State holds the
 * descriptor, the notifier and the callback, and it keeps one address for the object's lifetime.
 */
#include "OstrelApp/Desktop/TerminationSignals.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace ostrel {

namespace {

sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

struct TerminationSignals::State {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(int)> onSignal;
};

void TerminationSignals::block()
{
    const sigset_t set = terminationSet();
    if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0)
        ostrelLog(std::string("app: cannot block termination signals: ") + std::strerror(rc));
}

bool TerminationSignals::waitFor(std::chrono::milliseconds limit)
{
    const sigset_t set = terminationSet();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    // The limit is split into whole seconds and the remaining nanoseconds, so 1500 ms becomes 1 s
    // and 500000000 ns.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - seconds);
    const timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
    // EAGAIN at the limit; EINTR (another signal) ends the wait early, the caller asks again.
    return sigtimedwait(&set, nullptr, &timeout) > 0;
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : state_(std::make_unique<State>())
{
    state_->onSignal = std::move(onSignal);
    const sigset_t set = terminationSet();
    // Non-blocking, so the drain loop ends with a failed read once nothing is pending.
    state_->fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (state_->fd < 0) {
        ostrelLog(std::string("app: signalfd failed: ") + std::strerror(errno));
        // On failure no notifier exists, so isWatching reports false and no signal reaches
        // onSignal.
        return;
    }
    state_->notifier = std::make_unique<QSocketNotifier>(state_->fd, QSocketNotifier::Read);
    // The lambda captures the State pointer rather than this, so it stays valid even if the object
    // is moved.
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated, [state = state_.get()] {
        signalfd_siginfo info;
        // It keeps reading until the descriptor is empty, because one notification can cover
        // several signals.
        for (;;) {
            const ssize_t n = ::read(state->fd, &info, sizeof info);
            if (n < 0 && errno == EINTR)
                continue;
            // A short read cannot happen for a signalfd; treat it as nothing read.
            if (n != static_cast<ssize_t>(sizeof info))
                return;
            if (state->onSignal)
                state->onSignal(static_cast<int>(info.ssi_signo));
        }
    });
}

TerminationSignals::~TerminationSignals()
{
    // The notifier goes before the descriptor is closed, so it never watches a closed or reused
    // fd.
    state_->notifier.reset();
    if (state_->fd >= 0)
        ::close(state_->fd);
}

bool TerminationSignals::isWatching() const { return state_->notifier != nullptr; }

} // namespace ostrel
