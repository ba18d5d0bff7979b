// fake-systemd1 [--log FILE] [--unit-dir DIR] [--running UNIT]... [--fail METHOD]...
// Owns org.freedesktop.systemd1 on the session bus and serves the Manager
// methods the agent registration calls: Reload, EnableUnitFiles,
// DisableUnitFiles, StartUnit, StopUnit, GetUnitFileState. Unit-file state
// lives on disk as systemd keeps it: a unit is "enabled" while the links its
// WantedBy= lines ask for exist under DIR (default $XDG_CONFIG_HOME/systemd/user);
// a missing file is org.freedesktop.DBus.Error.FileNotFound. Running units are
// kept in memory (--running marks one as running at start). Every call is
// appended to FILE as one JSON line {"method":…,"args":[…]}. --fail makes a
// method answer org.freedesktop.DBus.Error.Failed. Prints "ready" once the
// name is owned.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;

// One element of the a(sss) change list that EnableUnitFiles and DisableUnitFiles return: change
// type, link path, and link target (empty for an unlink).
struct UnitFileChange {
    QString type;
    QString file;
    QString destination;
};
// Lets QVariant hold the struct; main must still register it and its list with QtDBus before a
// reply carries them.
Q_DECLARE_METATYPE(UnitFileChange)

QDBusArgument& operator<<(QDBusArgument& out, const UnitFileChange& change)
{
    out.beginStructure();
    out << change.type << change.file << change.destination;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, UnitFileChange& change)
{
    in.beginStructure();
    in >> change.type >> change.file >> change.destination;
    in.endStructure();
    return in;
}

namespace {

const char* const manager = "org.freedesktop.systemd1.Manager";

// Converts one call argument for the log: string lists become JSON arrays, bools stay JSON
// booleans, and anything else becomes its QVariant string form, which is empty for types without
// one.
Json toJson(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QStringList) {
        Json list = Json::array();
        for (const QString& s : value.toStringList())
            list.push_back(s.toStdString());
        return list;
    }
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    if (value.canConvert<QDBusArgument>()) {
        // An array of strings arrives demarshalled lazily.
        QStringList list;
        value.value<QDBusArgument>() >> list;
        Json out = Json::array();
        for (const QString& s : list)
            out.push_back(s.toStdString());
        return out;
    }
    return value.toString().toStdString();
}

// Collects every target named on WantedBy= lines of a unit file; an unreadable or missing file
// gives an empty list. For "WantedBy=default.target  graphical.target", the rest is split at
// single spaces: "default.target", then an empty word that is skipped, then "graphical.target".
std::vector<std::string> wantedBy(const fs::path& file)
{
    std::vector<std::string> targets;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Only lines that begin exactly with the key count, so indented or commented lines are
        // ignored.
        if (line.rfind("WantedBy=", 0) != 0)
            continue;
        // Nine is the length of "WantedBy=".
        std::string rest = line.substr(9);
        for (std::size_t at = 0; at < rest.size();) {
            const std::size_t end = rest.find(' ', at);
            const std::string word = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!word.empty())
                targets.push_back(word);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    return targets;
}

// Answers Manager calls at /org/freedesktop/systemd1. Unit-file state is read from and written to
// unitDir_ on every call, while running units and the job counter exist only in memory.
class Manager : public QDBusVirtualObject {
public:
    Manager(fs::path unitDir, std::string logFile, std::set<std::string> running, std::set<std::string> failing)
        : unitDir_(std::move(unitDir)),
          logFile_(std::move(logFile)),
          running_(std::move(running)),
          failing_(std::move(failing))
    {
    }

    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.systemd1.Manager\"/>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Calls that carry no interface are dispatched by member name alone. Returning false for
        // other interfaces leaves those messages unanswered here.
        if (message.interface() != QLatin1String(manager) && !message.interface().isEmpty())
            return false;
        const std::string method = message.member().toStdString();
        Json args = Json::array();
        for (const QVariant& value : message.arguments())
            args.push_back(toJson(value));
        // The log is written before the injected failure check, so a failing call still leaves its
        // line. The file is reopened in append mode for each call.
        if (!logFile_.empty()) {
            std::ofstream out(logFile_, std::ios::app);
            out << Json{{"method", method}, {"args", args}}.dump() << '\n';
        }
        if (failing_.count(method)) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("injected failure")));
            return true;
        }
        // Every Manager call gets exactly one reply: an error for a --fail method, otherwise
        // whatever answer() builds.
        connection.send(answer(method, args, message));
        return true;
    }

private:
    QDBusMessage missing(const QDBusMessage& message, const std::string& name) const
    {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.FileNotFound"),
                                        QString::fromStdString("No such file or directory: " + name));
    }

    // Enabled means the file has at least one WantedBy= target, and each target's .wants directory
    // holds a link of the unit's name. The link's destination is not checked, and a unit without
    // targets is never enabled.
    bool enabled(const std::string& name) const
    {
        const auto targets = wantedBy(unitDir_ / name);
        if (targets.empty())
            return false;
        for (const std::string& target : targets) {
            std::error_code error;
            // The error_code overload does not throw; a missing link reads as not a symlink.
            if (!fs::is_symlink(unitDir_ / (target + ".wants") / name, error))
                return false;
        }
        return true;
    }

    // Each start or stop gets a fresh job path from the counter, so the first job is .../job/1,
    // the next .../job/2.
    QDBusMessage job(const QDBusMessage& message)
    {
        return message.createReply(QVariant::fromValue(
            QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(++jobs_))));
    }

    QDBusMessage answer(const std::string& method, const Json& args, const QDBusMessage& message)
    {
        // Argument i as a string, or empty when it is absent or not a string; for ("x.service",
        // "replace"), text(0) is "x.service".
        const auto text = [&](std::size_t i) { return args.size() > i && args[i].is_string() ? args[i].get<std::string>() : std::string(); };
        // The string elements of the first argument, which is the file list for
        // Enable/DisableUnitFiles; anything else gives an empty list and a reply with no changes.
        const auto files = [&]() {
            std::vector<std::string> list;
            if (!args.empty() && args[0].is_array())
                for (const Json& f : args[0])
                    if (f.is_string())
                        list.push_back(f.get<std::string>());
            return list;
        };
        if (method == "Reload")
            return message.createReply();
        if (method == "GetUnitFileState") {
            const std::string name = text(0);
            // An empty name is answered as a missing file before any path is built from it.
            if (name.empty() || !fs::exists(unitDir_ / name))
                return missing(message, name);
            // With WantedBy=default.target and a link at default.target.wants/NAME the state is
            // "enabled". Without any WantedBy= line it is "static". With the line but no link it
            // is "disabled".
            const char* state = enabled(name) ? "enabled" : wantedBy(unitDir_ / name).empty() ? "static" : "disabled";
            return message.createReply(QString::fromLatin1(state));
        }
        if (method == "EnableUnitFiles" || method == "DisableUnitFiles") {
            QList<UnitFileChange> changes;
            // This becomes true as soon as any named file has a WantedBy= target. It is the first
            // value in EnableUnitFiles' reply.
            bool installInfo = false;
            for (const std::string& name : files()) {
                // A missing file ends the call with FileNotFound at once, and no change list is
                // sent. Links already made or removed for earlier names in the list stay as they
                // are.
                if (!fs::exists(unitDir_ / name))
                    return missing(message, name);
                for (const std::string& target : wantedBy(unitDir_ / name)) {
                    installInfo = true;
                    const fs::path link = unitDir_ / (target + ".wants") / name;
                    std::error_code error;
                    // The old link is always removed first. Enabling twice therefore recreates the
                    // link instead of failing on an existing path, and disabling needs no separate
                    // existence check.
                    fs::remove(link, error);
                    if (method == "EnableUnitFiles") {
                        // The .wants directory is created on demand; errors from these steps are
                        // swallowed into error and not reported.
                        fs::create_directories(link.parent_path(), error);
                        fs::create_symlink(unitDir_ / name, link, error);
                        changes.append({QStringLiteral("symlink"), QString::fromStdString(link.string()),
                                        QString::fromStdString((unitDir_ / name).string())});
                    } else {
                        changes.append({QStringLiteral("unlink"), QString::fromStdString(link.string()), QString()});
                    }
                }
            }
            if (method == "EnableUnitFiles")
                return message.createReply({installInfo, QVariant::fromValue(changes)});
            // DisableUnitFiles replies with only the change list, without the leading boolean.
            return message.createReply(QVariant::fromValue(changes));
        }
        if (method == "StartUnit") {
            const std::string name = text(0);
            // Starting needs the unit file under the unit directory; otherwise the reply is
            // NoSuchUnit.
            if (!fs::exists(unitDir_ / name))
                return message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                                QString::fromStdString("Unit " + name + " not found."));
            running_.insert(name);
            return job(message);
        }
        if (method == "StopUnit") {
            const std::string name = text(0);
            // Stop succeeds when the unit was running, which takes it out of the set, or when its
            // file exists. Only a unit with neither gets NoSuchUnit.
            if (!running_.erase(name) && !fs::exists(unitDir_ / name))
                return message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                                QString::fromStdString("Unit " + name + " not loaded."));
            return job(message);
        }
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                        QString::fromStdString("unknown method " + method));
    }

    fs::path unitDir_;
    std::string logFile_;
    std::set<std::string> running_;
    std::set<std::string> failing_;
    int jobs_ = 0;
};

// An XDG_CONFIG_HOME that is unset or not absolute is ignored in favour of $HOME/.config. Without
// HOME the directory is /.config/systemd/user.
fs::path defaultUnitDir()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return fs::path(config) / "systemd" / "user";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".config" / "systemd" / "user";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Both the struct and its list must be known to QtDBus before a reply wraps
    // QList<UnitFileChange>; otherwise it cannot be marshalled as a(sss).
    qDBusRegisterMetaType<UnitFileChange>();
    qDBusRegisterMetaType<QList<UnitFileChange>>();

    std::string log;
    fs::path unitDir = defaultUnitDir();
    std::set<std::string> running, failing;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A flag given last, with no value after it, falls through to the usage message and exit
        // code 2.
        const bool hasValue = i + 1 < argc;
        if (arg == "--log" && hasValue)
            log = argv[++i];
        else if (arg == "--unit-dir" && hasValue)
            unitDir = argv[++i];
        else if (arg == "--running" && hasValue)
            running.insert(argv[++i]);
        else if (arg == "--fail" && hasValue)
            failing.insert(argv[++i]);
        else {
            std::fprintf(stderr, "usage: fake-systemd1 [--log FILE] [--unit-dir DIR] [--running UNIT]... [--fail METHOD]...\n");
            return 2;
        }
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    // The manager lives on main's stack for the whole event loop; the bus holds only its address.
    Manager object(unitDir, log, running, failing);
    // The object is registered before the name is claimed, so any caller that sees the name can
    // reach the path.
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), &object)
        || !bus.registerService(QStringLiteral("org.freedesktop.systemd1"))) {
        std::fprintf(stderr, "fake-systemd1: cannot own org.freedesktop.systemd1 on the session bus\n");
        return 1;
    }
    // The flush sends "ready" at once, even when stdout is a pipe and so fully buffered.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
