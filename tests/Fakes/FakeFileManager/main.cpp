// fake-filemanager [--log FILE]: owns org.freedesktop.FileManager1, prints
// "ready", and logs each ShowItems, ShowFolders or ShowItemProperties call as
// a JSON line {"method", "uris"}.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <iostream>

namespace {

// Exported with ExportAllSlots, so each public slot becomes a D-Bus method of that name. The
// second string argument of each method is ignored.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QString logPath;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { log("ShowItems", uris); }
    void ShowFolders(const QStringList& uris, const QString&) { log("ShowFolders", uris); }
    void ShowItemProperties(const QStringList& uris, const QString&) { log("ShowItemProperties", uris); }

private:
    // Builds one JSON object per call. Without logPath it goes to stdout after "ready". With
    // logPath the file is opened in append mode for each call and closed afterwards, so each line
    // is complete once the call returns and earlier lines are kept.
    void log(const char* method, const QStringList& uris) const
    {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& uri : uris)
            list.push_back(uri.toStdString());
        const nlohmann::json line = {{"method", method}, {"uris", list}};
        if (logPath.isEmpty()) {
            std::cout << line.dump() << std::endl;
            return;
        }
        QFile file(logPath);
        if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) {
            std::cerr << "fake-filemanager: cannot write " << logPath.toStdString() << "\n";
            return;
        }
        file.write(QByteArray::fromStdString(line.dump() + "\n"));
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FileManager manager;
    const QStringList args = app.arguments();
    // Only --log FILE is accepted. Any other argument, or --log with no value, prints the usage
    // line and exits with 2.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--log") && i + 1 < args.size()) {
            manager.logPath = args[++i];
        } else {
            std::cerr << "usage: fake-filemanager [--log FILE]\n";
            return 2;
        }
    }
    auto bus = QDBusConnection::sessionBus();
    // The object is registered before the name is taken, so a client that sees the name can call
    // it at once.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
        std::cerr << "fake-filemanager: cannot own org.freedesktop.FileManager1\n";
        return 1;
    }
    // Printed only after both registrations succeed; endl flushes so a test reading the pipe sees
    // it straight away.
    std::cout << "ready" << std::endl;
    return app.exec();
}

#include "main.moc"
