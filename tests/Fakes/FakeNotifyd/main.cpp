// fake-notifyd [--log FILE] [--caps LIST] [--auto KEY=MS]...
// Owns org.freedesktop.Notifications (capabilities "body,actions" unless
// --caps says otherwise), prints "ready", and logs each Notify as a JSON line
// {"id", "app_name", "replaces_id", "app_icon", "summary", "body", "actions",
// "hints", "expire_timeout"} and each close as {"closed": id}. --auto KEY=MS
// sends ActionInvoked(id, KEY) MS after any Notify that offers KEY.
// org.ostrel.FakeNotifications on the same path: Invoke(u id, s key) and
// Close(u id, u reason) emit the signals from the owner's connection.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <map>

namespace {

// State shared by both adaptors. Its two signals are relayed by NotificationsAdaptor as the D-Bus
// signals, so the spec's own methods and the control interface emit through one path.
class Server : public QObject {
    Q_OBJECT
public:
    QString logPath;
    // The capabilities reported when --caps is not given.
    QStringList caps{QStringLiteral("body"), QStringLiteral("actions")};
    // Maps an action key to a delay in milliseconds; repeating --auto for the same key keeps the
    // last delay.
    std::map<QString, int> autoActions;
    // Starts at 1 and rises on every Notify; replaces_id plays no part in choosing the id.
    uint nextId = 1;

    // Unlike the other fakes, without --log nothing is written anywhere.
    void log(const nlohmann::json& line) const
    {
        if (logPath.isEmpty())
            return;
        QFile file(logPath);
        if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) {
            std::cerr << "fake-notifyd: cannot write " << logPath.toStdString() << "\n";
            return;
        }
        file.write(QByteArray::fromStdString(line.dump() + "\n"));
    }

signals:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);
};

// Turns a hint value into JSON. A byte becomes a number (urgency 2 gives 2), integers of any width
// become signed 64-bit numbers, and a wrapped D-Bus variant is unwrapped recursively. Any other
// type, such as image data, becomes "<TypeName>", or "<?>" when the type has no name.
nlohmann::json jsonOf(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UChar:
        return value.value<uchar>();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::QString:
        return value.toString().toStdString();
    default:
        break;
    }
    if (value.canConvert<QDBusVariant>())
        return jsonOf(value.value<QDBusVariant>().variant());
    return value.typeName() ? std::string("<") + value.typeName() + ">" : std::string("<?>");
}

class NotificationsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Wires the server's signals to the D-Bus signals, so emitting on the server is what
    // broadcasts them.
    explicit NotificationsAdaptor(Server* server) : QDBusAbstractAdaptor(server), server_(server)
    {
        connect(server, &Server::actionInvoked, this, &NotificationsAdaptor::ActionInvoked);
        connect(server, &Server::notificationClosed, this, &NotificationsAdaptor::NotificationClosed);
    }

public slots:
    QStringList GetCapabilities() { return server_->caps; }
    // QtDBus turns the reference parameters into extra outputs after the return value, so the
    // reply is (name, vendor, version, spec version).
    QString GetServerInformation(QString& vendor, QString& version, QString& spec)
    {
        vendor = QStringLiteral("ostrel-tests");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("fake-notifyd");
    }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        // Every Notify takes a fresh id, including one that asks to replace an earlier id.
        const uint id = server_->nextId++;
        nlohmann::json hintsJson = nlohmann::json::object();
        for (auto it = hints.constBegin(); it != hints.constEnd(); ++it)
            hintsJson[it.key().toStdString()] = jsonOf(it.value());
        nlohmann::json actionsJson = nlohmann::json::array();
        for (const auto& a : actions)
            actionsJson.push_back(a.toStdString());
        server_->log({{"id", id},
                      {"app_name", appName.toStdString()},
                      {"replaces_id", replacesId},
                      {"app_icon", appIcon.toStdString()},
                      {"summary", summary.toStdString()},
                      {"body", body.toStdString()},
                      {"actions", actionsJson},
                      {"hints", hintsJson},
                      {"expire_timeout", expireTimeout}});
        // Actions arrive as a flat key/label list, so only even positions are keys, and an
        // unpaired last entry is skipped. With ["default", "Open", "stop", "Stop"] and --auto
        // stop=500, ActionInvoked(id, "stop") follows 500 ms later.
        for (int i = 0; i + 1 < actions.size(); i += 2) {
            const auto found = server_->autoActions.find(actions[i]);
            if (found == server_->autoActions.end())
                continue;
            const QString key = actions[i];
            // The timer uses server_ as its context and captures its own copy of the key.
            QTimer::singleShot(found->second, server_, [server = server_, id, key] { emit server->actionInvoked(id, key); });
        }
        return id;
    }
    void CloseNotification(uint id)
    {
        server_->log({{"closed", id}});
        // Reason 3 is the spec's code for a notification closed by a CloseNotification call.
        emit server_->notificationClosed(id, 3);
    }

signals:
    void ActionInvoked(uint id, const QString& key);
    void NotificationClosed(uint id, uint reason);

private:
    Server* server_;
};

class ControlAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.ostrel.FakeNotifications")
public:
    explicit ControlAdaptor(Server* server) : QDBusAbstractAdaptor(server), server_(server) { }

public slots:
    // Emits for any id, whether or not Notify ever returned it.
    void Invoke(uint id, const QString& key) { emit server_->actionInvoked(id, key); }
    void Close(uint id, uint reason)
    {
        // Logs the same line as CloseNotification, but lets the caller choose the reason.
        server_->log({{"closed", id}});
        emit server_->notificationClosed(id, reason);
    }

private:
    Server* server_;
};

int usage()
{
    std::cerr << "usage: fake-notifyd [--log FILE] [--caps LIST] [--auto KEY=MS]...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto* server = new Server;
    const QStringList args = app.arguments();
    // Every option takes a value, so an option given last with no value prints the usage line.
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (i + 1 >= args.size())
            return usage();
        const QString value = args[++i];
        if (arg == QLatin1String("--log")) {
            server->logPath = value;
        } else if (arg == QLatin1String("--caps")) {
            // Empty entries are dropped: "body,,actions" gives two capabilities, and "" gives
            // none.
            server->caps = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (arg == QLatin1String("--auto")) {
            const auto eq = value.indexOf(QLatin1Char('='));
            bool ok = false;
            // eq > 0 requires a non-empty key. A missing "=", a non-numeric delay or a negative
            // delay all print the usage line.
            const int ms = eq > 0 ? value.mid(eq + 1).toInt(&ok) : 0;
            if (!ok || ms < 0)
                return usage();
            server->autoActions[value.left(eq)] = ms;
        } else {
            return usage();
        }
    }
    new NotificationsAdaptor(server);
    new ControlAdaptor(server);
    auto bus = QDBusConnection::sessionBus();
    // Registered with the default flags, which export both adaptors on this path.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::cerr << "fake-notifyd: cannot own org.freedesktop.Notifications\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    return app.exec();
}

#include "main.moc"
