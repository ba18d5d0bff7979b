// One Ostrel per session: the program owns com.vendrix.Ostrel on the session
// bus and serves org.freedesktop.Application at /com/vendrix/Ostrel. A launch
// that finds the name taken hands its files (Open) or an Activate to the
// owner and ends. An owner that is quitting refuses both, and the launch
// takes the name once it is free: nothing handed over is dropped. A call the
// owner has not answered in time was delivered all the same (its loop is
// busy and takes it later): only that refusal, or the name going, hands the
// request back to the launch. A launch may keep its files where a later owner
// finds them before it calls (`keep`); the ids of what it kept go with Open
// in the platform data, so the owner knows which kept entries a request
// brings. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static constexpr const char* busName = "com.vendrix.Ostrel";
    static constexpr const char* objectPath = "/com/vendrix/Ostrel";
    // The refusal of an owner that is quitting.
    static constexpr const char* quittingError = "com.vendrix.Ostrel.Error.Quitting";
    // Open's platform data: the launch's kept entries, an "as" in the order
    // of the URIs ("" for a file it did not keep). Other callers send none.
    static constexpr const char* entriesKey = "com.vendrix.Ostrel.handover";
    // How long a launch waits for a quitting owner to let the name go: a
    // quit waits up to a minute for a recording to be finished.
    static constexpr std::chrono::seconds handoverLimit{90};
    // How long a launch waits for the owner's answer: the bus's own default.
    // An owner still on the bus after it has the request, and will take it.
    static constexpr std::chrono::seconds answerLimit{25};

    enum class Claim {
        owned,       // this process serves the name
        forwarded,   // another one does and has the request; exit 0
        delivered,   // another one has the request but has not answered yet; exit 0
        alone,       // no session bus: run without the name
        notTaken,    // the owner refused the request, or kept the name after refusing it as quitting
        interrupted, // a termination signal came while waiting for the name
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Exports the object and takes the name (never queued). When another
    // process owns it, `files` (command-line arguments: paths or file URIs)
    // go there as Open, or an Activate without files, and this waits up to
    // answerLimit (within `limit`) for the answer. When that owner refuses
    // as quitting (or has no object any more), this waits (up to `limit`)
    // for the name to go to someone else or to no one, and tries again; so
    // it does when the owner leaves the bus without answering.
    Claim claim(const std::vector<std::string>& files, std::chrono::milliseconds limit = handoverLimit);

    // The owner's loop has ended: calls queued for it and every later one
    // are refused at once (unknown object) by the bus thread, so callers
    // wait for the name, which goes with this object.
    void stopServing();

    // The absolute, percent-decoded paths of the file URIs on this machine
    // (no host or "localhost"); other URIs are dropped.
    static std::vector<std::filesystem::path> localFiles(const QStringList& uris);
    // One URI's path, when it names a file on this machine.
    static std::optional<std::filesystem::path> localFile(const QString& uri);
    // Command-line arguments (their bytes as given) as file URIs: paths
    // made absolute against the current folder and their folder resolved
    // as the kernel resolves it (openedPath, the last name kept), every
    // byte outside the unreserved set percent-encoded.
    static QStringList fileUris(const std::vector<std::string>& arguments);

    // Called once, before the first Open of a claim goes out, with the
    // request's files (an empty path for a URI that names none here): the
    // ids of the entries that keep them, in that order ("" for none). Unset:
    // nothing is kept.
    std::function<std::vector<std::string>(const std::vector<std::filesystem::path>& files)> keep;
    // The local files of an Open and their kept entries, in the same order
    // ("" for a file without one; empty when the caller sent none).
    std::function<void(const std::vector<std::filesystem::path>& files, const std::vector<std::string>& entries)>
        onOpen;
    std::function<void()> onActivate;
    // True once this process quits: Open and Activate are then refused with
    // quittingError, so that the caller starts in its place. Unset: never.
    std::function<bool()> quitting;

public Q_SLOTS:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    enum class Take { owned, held, failed };
    Take takeName();
    // Refuses the call being served when this process quits.
    bool refusedAsQuitting(const char* request);

    QDBusConnection bus_;
    bool exported_ = false;
};

} // namespace ostrel
