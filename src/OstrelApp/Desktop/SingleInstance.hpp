// One Ostrel per session: the program owns com.vendrix.Ostrel on the session
// bus and serves org.freedesktop.Application at /com/vendrix/Ostrel. A launch
// that finds the name taken hands its files (Open) or an Activate to the
// owner and ends. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static constexpr const char* busName = "com.vendrix.Ostrel";
    static constexpr const char* objectPath = "/com/vendrix/Ostrel";

    enum class Claim {
        owned,     // this process serves the name
        forwarded, // another one does and has the request; exit 0
        alone,     // no session bus: run without the name
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Exports the object and takes the name (never queued). When another
    // process owns it, `files` (command-line arguments: paths or file URIs)
    // go there as Open, or an Activate without files.
    Claim claim(const std::vector<std::string>& files);

    // The absolute, percent-decoded paths of the file URIs on this machine
    // (no host or "localhost"); other URIs are dropped.
    static std::vector<std::filesystem::path> localFiles(const QStringList& uris);
    // Command-line arguments (their bytes as given) as file URIs: paths
    // made absolute against the current folder, every byte outside the
    // unreserved set percent-encoded.
    static QStringList fileUris(const std::vector<std::string>& arguments);

    std::function<void(const std::vector<std::filesystem::path>& files)> onOpen;
    std::function<void()> onActivate;

public Q_SLOTS:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    QDBusConnection bus_;
    bool exported_ = false;
};

} // namespace ostrel
