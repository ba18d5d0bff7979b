#include "OstrelApp/Desktop/SingleInstance.hpp"

#include "OstrelApp/Desktop/TerminationSignals.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

#include <algorithm>

namespace ostrel {

namespace {
constexpr const char* interfaceName = "org.freedesktop.Application";
constexpr int forwardTimeoutMs = 5000;
constexpr std::chrono::milliseconds pollInterval{100};

// Errors after which the name may soon be free: the owner refused as
// quitting, or it could not answer (it ended, or its loop no longer runs).
bool awaitsHandover(const QString& errorName)
{
    static const QStringList names = {
        QString::fromLatin1(SingleInstance::quittingError),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
    };
    return names.contains(errorName);
}
} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
{
}

SingleInstance::~SingleInstance()
{
    if (exported_) {
        bus_.unregisterObject(objectPath);
        if (bus_.interface())
            bus_.interface()->unregisterService(busName);
    }
}

SingleInstance::Take SingleInstance::takeName()
{
    // The object first, so a forwarded call that arrives right after the name
    // is taken finds it.
    exported_ = bus_.registerObject(objectPath, this, QDBusConnection::ExportAllSlots);
    const auto reply = bus_.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Take::owned;
    if (exported_) {
        bus_.unregisterObject(objectPath);
        exported_ = false;
    }
    if (!reply.isValid()) {
        ostrelLog("app: cannot take " + std::string(busName) + ": " + reply.error().message().toStdString());
        return Take::failed;
    }
    return Take::held;
}

SingleInstance::Claim SingleInstance::claim(const std::vector<std::string>& files, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    if (!bus_.isConnected() || !bus_.interface()) {
        ostrelLog("app: no session bus; running without the single-instance name");
        return Claim::alone;
    }
    const QStringList uris = fileUris(files);
    const auto deadline = Clock::now() + limit;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    bool waited = false;
    for (;;) {
        const Take taken = takeName();
        if (taken == Take::owned) {
            if (waited)
                ostrelLog("app: took " + std::string(busName) + " from an instance that quit");
            return Claim::owned;
        }
        if (taken == Take::failed)
            return Claim::alone;
        // No owner: it let the name go since; take it again.
        const QString owner = bus_.interface()->serviceOwner(busName).value();
        if (!owner.isEmpty()) {
            QDBusMessage call = uris.isEmpty()
                ? QDBusMessage::createMethodCall(busName, objectPath, interfaceName, "Activate")
                : QDBusMessage::createMethodCall(busName, objectPath, interfaceName, "Open");
            if (uris.isEmpty())
                call << QVariantMap();
            else
                call << uris << QVariantMap();
            const int timeout = int(std::clamp<long long>(left().count(), 1, forwardTimeoutMs));
            const QDBusMessage answer = bus_.call(call, QDBus::Block, timeout);
            if (answer.type() != QDBusMessage::ErrorMessage)
                return Claim::forwarded;
            if (!awaitsHandover(answer.errorName())) {
                ostrelLog("app: the running instance did not take the request: " + answer.errorMessage().toStdString());
                return Claim::notTaken;
            }
            if (!waited)
                ostrelLog("app: the running instance did not take the request (" + answer.errorName().toStdString()
                          + "); waiting for it to end");
            waited = true;
        }
        // Until the name goes to another process or to none.
        while (!owner.isEmpty() && bus_.interface()->serviceOwner(busName).value() == owner) {
            if (left().count() <= 0)
                break;
            if (TerminationSignals::waitFor(std::min(left(), pollInterval))) {
                ostrelLog("app: quit requested while waiting for the running instance to end");
                return Claim::interrupted;
            }
        }
        if (left().count() <= 0) {
            ostrelLog("app: the running instance kept " + std::string(busName) + " for "
                      + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                      + " s without taking the request");
            return Claim::notTaken;
        }
    }
}

std::vector<std::filesystem::path> SingleInstance::localFiles(const QStringList& uris)
{
    std::vector<std::filesystem::path> files;
    for (const QString& text : uris) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile())
            continue;
        // A file on another machine is not ours to open; "localhost" names this one.
        if (!url.host().isEmpty() && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            continue;
        // The name's own bytes: a file name need not be valid UTF-8.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (path.startsWith('/'))
            files.emplace_back(path.toStdString());
    }
    return files;
}

QStringList SingleInstance::fileUris(const std::vector<std::string>& arguments)
{
    // Printable ASCII stays as it is in a URI given as one (its "%" included).
    static const QByteArray uriText = [] {
        QByteArray printable;
        for (char c = '!'; c <= '~'; ++c)
            printable += c;
        return printable;
    }();
    QStringList uris;
    for (const auto& argument : arguments) {
        // The bytes as the system gave them: a name need not be valid UTF-8
        // (nor in the locale's encoding), so it is percent-encoded byte by byte.
        const QByteArray bytes = QByteArray::fromStdString(argument);
        if (bytes.startsWith("file://")) {
            uris << QString::fromLatin1(bytes.toPercentEncoding(uriText));
            continue;
        }
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(argument, error).lexically_normal();
        if (error) {
            ostrelLog("app: not opening " + argument + ": " + error.message());
            continue;
        }
        uris << QStringLiteral("file://") + QString::fromLatin1(QByteArray::fromStdString(path.native()).toPercentEncoding("/"));
    }
    return uris;
}

bool SingleInstance::refusedAsQuitting(const char* request)
{
    if (!quitting || !quitting() || !calledFromDBus())
        return false;
    ostrelLog(std::string("app: refused ") + request + " while quitting; the caller starts in its place");
    sendErrorReply(QString::fromLatin1(quittingError), QStringLiteral("Ostrel is quitting"));
    return true;
}

void SingleInstance::Activate(const QVariantMap&)
{
    if (refusedAsQuitting("Activate"))
        return;
    if (onActivate)
        onActivate();
}

void SingleInstance::Open(const QStringList& uris, const QVariantMap&)
{
    if (refusedAsQuitting("Open"))
        return;
    const auto files = localFiles(uris);
    ostrelLog("app: asked to open " + std::to_string(files.size()) + " file(s)");
    if (!files.empty() && onOpen)
        onOpen(files);
}

void SingleInstance::ActivateAction(const QString& actionName, const QVariantList&, const QVariantMap&)
{
    sendErrorReply(QDBusError::NotSupported, QStringLiteral("Ostrel has no action \"%1\"").arg(actionName));
}

} // namespace ostrel
