#include "OstrelApp/Desktop/SingleInstance.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

namespace ostrel {

namespace {
constexpr const char* interfaceName = "org.freedesktop.Application";
constexpr int forwardTimeoutMs = 5000;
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

SingleInstance::Claim SingleInstance::claim(const std::vector<std::string>& files)
{
    if (!bus_.isConnected() || !bus_.interface()) {
        ostrelLog("app: no session bus; running without the single-instance name");
        return Claim::alone;
    }
    // The object first, so a forwarded call that arrives right after the name
    // is taken finds it.
    exported_ = bus_.registerObject(objectPath, this, QDBusConnection::ExportAllSlots);
    const auto reply = bus_.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::owned;
    if (exported_) {
        bus_.unregisterObject(objectPath);
        exported_ = false;
    }
    if (!reply.isValid() || !bus_.interface()->isServiceRegistered(busName)) {
        ostrelLog("app: cannot take " + std::string(busName) + ": " + reply.error().message().toStdString());
        return Claim::alone;
    }

    const QStringList uris = fileUris(files);
    QDBusMessage call = uris.isEmpty()
        ? QDBusMessage::createMethodCall(busName, objectPath, interfaceName, "Activate")
        : QDBusMessage::createMethodCall(busName, objectPath, interfaceName, "Open");
    if (uris.isEmpty())
        call << QVariantMap();
    else
        call << uris << QVariantMap();
    const QDBusMessage answer = bus_.call(call, QDBus::Block, forwardTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage)
        ostrelLog("app: the running instance did not take the request: " + answer.errorMessage().toStdString());
    return Claim::forwarded;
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

void SingleInstance::Activate(const QVariantMap&)
{
    if (onActivate)
        onActivate();
}

void SingleInstance::Open(const QStringList& uris, const QVariantMap&)
{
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
