// fake-logind [--log FILE]: owns org.freedesktop.login1 on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS), prints "ready". Manager.Inhibit(what, who, why,
// mode) returns the write end of a pipe and logs {"inhibit": {...}}; when
// every copy of that end is closed it logs {"released": n} (n counts the
// inhibitors from 1). org.ostrel.FakeLogind.Sleep(b) emits PrepareForSleep(b).
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

// Global because logLine runs both from Inhibit and from the pipe watchers' lambdas.
QString logPath;

// An empty path logs to stdout. Otherwise the file is reopened in append mode for each line, so
// earlier lines survive.
void logLine(const nlohmann::json& line)
{
    if (logPath.isEmpty()) {
        std::cout << line.dump() << std::endl;
        return;
    }
    QFile file(logPath);
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) {
        std::cerr << "fake-logind: cannot write " << logPath.toStdString() << "\n";
        return;
    }
    file.write(QByteArray::fromStdString(line.dump() + "\n"));
}

class ManagerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit ManagerAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

public slots:
    // If pipe2 fails, an invalid descriptor is returned, nothing is logged, and the inhibitor
    // count does not advance.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        // Inhibitors are numbered from 1 in call order; "released" reports this number.
        const int number = ++count_;
        logLine({{"inhibit",
                  {{"what", what.toStdString()},
                   {"who", who.toStdString()},
                   {"why", why.toStdString()},
                   {"mode", mode.toStdString()}}}});
        // The read end sees end-of-file once every copy of the write end is closed.
        auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        // Fires whenever the read end is readable. Bytes that arrive are read and ignored. A read
        // of 0 (end of file) or an error ends the watch and logs the release.
        connect(notifier, &QSocketNotifier::activated, this, [notifier, fd = ends[0], number] {
            char byte;
            if (::read(fd, &byte, 1) > 0)
                return;
            // Disabled before deleteLater so the notifier cannot fire again on the closed
            // descriptor before it is deleted.
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(fd);
            logLine({{"released", number}});
        });
        // Closing the pipe's own write end right after this copy leaves the client's copy as the
        // only one, so the release is logged exactly when the client drops it.
        QDBusUnixFileDescriptor reply(ends[1]); // a copy
        ::close(ends[1]);
        return reply;
    }

signals:
    void PrepareForSleep(bool start);

private:
    // Counts successful Inhibit calls only.
    int count_ = 0;
};

class FakeAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.ostrel.FakeLogind")
public:
    // Holds the manager so that Sleep can emit the signal on the org.freedesktop.login1.Manager
    // interface.
    FakeAdaptor(QObject* parent, ManagerAdaptor& manager) : QDBusAbstractAdaptor(parent), manager_(manager) {}

public slots:
    // Emits PrepareForSleep(start) for every subscriber.
    void Sleep(bool start) { emit manager_.PrepareForSleep(start); }

private:
    ManagerAdaptor& manager_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--log") && i + 1 < args.size()) {
            logPath = args[++i];
        } else {
            std::cerr << "usage: fake-logind [--log FILE]\n";
            return 2;
        }
    }
    // Both adaptors hang off this object; ExportAdaptors publishes both interfaces on
    // /org/freedesktop/login1.
    QObject root;
    auto* manager = new ManagerAdaptor(&root);
    new FakeAdaptor(&root, *manager);
    // The system bus, which DBUS_SYSTEM_BUS_ADDRESS can point at a private daemon.
    auto bus = QDBusConnection::systemBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &root, QDBusConnection::ExportAdaptors) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::cerr << "fake-logind: cannot own org.freedesktop.login1\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    return app.exec();
}

#include "main.moc"
