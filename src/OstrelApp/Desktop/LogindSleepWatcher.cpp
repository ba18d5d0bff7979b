/*
 * Listens for logind's PrepareForSleep on the system bus and holds a delay inhibitor while the
 * owner wants one. The inhibitor is requested asynchronously, with at most one request out at a
 * time, and its descriptor stays in inhibitor_ until release closes it; logind delays sleep until
 * that descriptor is closed. When sleep begins only the handler runs; after wake-up take is called
 * again if one is still wanted.
 */
#include "OstrelApp/Desktop/LogindSleepWatcher.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel {

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

LogindSleepWatcher::LogindSleepWatcher(QDBusConnection bus) : bus_(std::move(bus))
{
    // Without a connected bus or a registered login1 the watcher stays inactive, and take never
    // asks.
    const bool hasLogind = bus_.isConnected() && bus_.interface() &&
                           bus_.interface()->isServiceRegistered(service).value();
    if (!hasLogind) {
        ostrelLog("capture: no system bus or login1; sleep is not watched");
        return;
    }
    active_ = bus_.connect(service, path, manager, QStringLiteral("PrepareForSleep"), this,
                           SLOT(prepareForSleep(bool)));
    if (!active_)
        ostrelLog("capture: cannot listen to login1's PrepareForSleep; sleep is not watched");
}

LogindSleepWatcher::~LogindSleepWatcher() { release(); }

void LogindSleepWatcher::setInhibitorWanted(bool wanted)
{
    wanted_ = wanted;
    // Turning it off while a request is out closes nothing yet; the reply then sees wanted_ false
    // and drops its descriptor.
    if (wanted)
        take();
    else
        release();
}

void LogindSleepWatcher::prepareForSleep(bool start)
{
    if (start) {
        // The handler queues its stop or skip; the inhibitor goes when the
        // state has left the recording states.
        if (onWillSleep_)
            onWillSleep_();
        return;
    }
    // Wake-up: take returns at once while a descriptor is still held, so this only fills a gap.
    if (wanted_)
        take();
}

void LogindSleepWatcher::take()
{
    // Blocks a second request while one is out and never replaces a held descriptor.
    if (!active_ || asking_ || inhibitor_ >= 0)
        return;
    asking_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Ostrel") << QStringLiteral("Finishing the recording")
         << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        asking_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
        if (reply.isError() || !reply.value().isValid()) {
            ostrelLog("capture: login1 refused the sleep inhibitor: " + reply.error().message().toStdString());
            return;
        }
        if (!wanted_)
            return; // the reply's own copy closes with it
        // Duplicated because the reply's descriptor closes with the reply; the copy is
        // close-on-exec so started programs do not inherit it.
        inhibitor_ = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    });
}

void LogindSleepWatcher::release()
{
    if (inhibitor_ < 0)
        return;
    ::close(inhibitor_);
    // -1 marks no inhibitor, which lets take ask again.
    inhibitor_ = -1;
}

} // namespace ostrel
