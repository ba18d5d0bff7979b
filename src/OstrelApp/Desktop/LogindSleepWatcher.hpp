// The system's sleep notice from logind (PrepareForSleep on the system bus)
// and a delay inhibitor held while the capture wiring wants one. Without a
// system bus or logind it is off, said once in the log. Main thread only.
#pragma once

#include "OstrelApp/SleepWatching.hpp"

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace ostrel {

class LogindSleepWatcher final : public QObject, public SleepWatching {
    Q_OBJECT
public:
    explicit LogindSleepWatcher(QDBusConnection bus = QDBusConnection::systemBus());
    ~LogindSleepWatcher() override;

    void setOnWillSleep(std::function<void()> handler) override { onWillSleep_ = std::move(handler); }
    void setInhibitorWanted(bool wanted) override;

    bool active() const { return active_; }
    bool holdsInhibitor() const { return inhibitor_ >= 0; }

private slots:
    void prepareForSleep(bool start);

private:
    void take();
    void release();

    QDBusConnection bus_;
    bool active_ = false;
    bool wanted_ = false;
    bool asking_ = false;
    int inhibitor_ = -1; // our descriptor of the inhibitor, -1 = none
    std::function<void()> onWillSleep_;
};

} // namespace ostrel
