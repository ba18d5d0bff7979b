#include "OstrelApp/Desktop/SingleInstance.hpp"

#include "OstrelApp/Desktop/TerminationSignals.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QCoreApplication>
#include <QUrl>

#include <algorithm>
#include <initializer_list>
#include <system_error>

namespace ostrel {

namespace {
constexpr const char* interfaceName = "org.freedesktop.Application";
constexpr std::chrono::milliseconds pollInterval{100};

bool isOneOf(const QString& errorName, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return errorName == QLatin1String(name); });
}

// The owner refused: it quits (or its object is gone), and the name follows.
bool refusedForHandover(const QString& errorName)
{
    return errorName == QLatin1String(SingleInstance::quittingError)
        || isOneOf(errorName, {"org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.Disconnected"});
}

// No owner was there to take the call.
bool nameWentMeanwhile(const QString& errorName)
{
    return isOneOf(errorName, {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner"});
}

// No answer: the call timed out, or the owner left the bus without one.
bool unanswered(const QString& errorName)
{
    return isOneOf(errorName, {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
                               "org.freedesktop.DBus.Error.TimedOut"});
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
    using std::chrono::milliseconds;
    if (!bus_.isConnected() || !bus_.interface()) {
        ostrelLog("app: no session bus; running without the single-instance name");
        return Claim::alone;
    }
    const QStringList uris = fileUris(files);
    // Kept before the first call: the owner may never answer it.
    std::optional<QVariantMap> platformData;
    const auto requestData = [&] {
        if (platformData)
            return *platformData;
        platformData.emplace();
        if (!keep || uris.isEmpty())
            return *platformData;
        std::vector<std::filesystem::path> local;
        for (const QString& uri : uris)
            local.push_back(localFile(uri).value_or(std::filesystem::path()));
        const auto ids = keep(local);
        if (ids.size() == std::size_t(uris.size())) {
            QStringList entries;
            for (const auto& id : ids)
                entries << QString::fromStdString(id);
            platformData->insert(QString::fromLatin1(entriesKey), entries);
        }
        return *platformData;
    };
    const auto deadline = Clock::now() + limit;
    const auto left = [&] { return std::chrono::duration_cast<milliseconds>(deadline - Clock::now()); };
    const auto seconds = [](milliseconds span) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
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
            // To the owner's own unique name: a call meant for this owner
            // never reaches the next one.
            QDBusMessage call = QDBusMessage::createMethodCall(owner, objectPath, interfaceName,
                                                               uris.isEmpty() ? "Activate" : "Open");
            if (uris.isEmpty())
                call << QVariantMap();
            else
                call << uris << requestData();
            const milliseconds wait = std::clamp(left(), milliseconds(1), milliseconds(answerLimit));
            QDBusPendingCall pending = bus_.asyncCall(call, int(wait.count()));
            const auto answerBy = Clock::now() + wait;
            // A quit while the owner is yet to answer ends this launch; the
            // owner has the request.
            while (!pending.isFinished() && Clock::now() < answerBy) {
                const auto slice = std::min(pollInterval, std::chrono::duration_cast<milliseconds>(answerBy - Clock::now()));
                if (TerminationSignals::waitFor(std::max(slice, milliseconds(1)))) {
                    ostrelLog("app: quit requested while waiting for the running instance to answer");
                    return Claim::interrupted;
                }
            }
            pending.waitForFinished(); // the bus's own timeout has passed too
            const QDBusMessage answer = pending.reply();
            if (answer.type() != QDBusMessage::ErrorMessage)
                return Claim::forwarded;
            const QString error = answer.errorName();
            const bool ownerStays = bus_.interface()->serviceOwner(busName).value() == owner;
            if (unanswered(error) && ownerStays) {
                // Still on the bus: its loop is busy and takes the call when it runs.
                ostrelLog("app: the running instance has not answered in " + seconds(wait)
                          + "; it has the request and takes it when it can");
                return Claim::delivered;
            }
            if (!refusedForHandover(error) && !unanswered(error) && !nameWentMeanwhile(error)) {
                ostrelLog("app: the running instance refused the request: " + error.toStdString() + ": "
                          + answer.errorMessage().toStdString());
                return Claim::notTaken;
            }
            if (!waited)
                ostrelLog("app: the running instance did not take the request (" + error.toStdString()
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
            ostrelLog("app: the running instance kept " + std::string(busName) + " for " + seconds(limit)
                      + " without taking the request");
            return Claim::notTaken;
        }
    }
}

void SingleInstance::stopServing()
{
    if (!exported_)
        return;
    bus_.unregisterObject(objectPath);
    // Calls already handed to this thread are answered "unknown object" as
    // their events go.
    QCoreApplication::removePostedEvents(this);
}

std::optional<std::filesystem::path> SingleInstance::localFile(const QString& uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    // A file on another machine is not ours to open; "localhost" names this one.
    if (!url.host().isEmpty() && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // The name's own bytes: a file name need not be valid UTF-8.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!path.startsWith('/'))
        return std::nullopt;
    return std::filesystem::path(path.toStdString());
}

std::vector<std::filesystem::path> SingleInstance::localFiles(const QStringList& uris)
{
    std::vector<std::filesystem::path> files;
    for (const QString& uri : uris) {
        if (auto file = localFile(uri))
            files.push_back(std::move(*file));
    }
    return files;
}

QStringList SingleInstance::fileUris(const std::vector<std::string>& arguments)
{
    // A URI given as one keeps its printable ASCII, its "%" escapes included
    // (toPercentEncoding would encode every "%" again); other bytes are encoded.
    const auto asGiven = [](const QByteArray& uri) {
        QByteArray out;
        for (const char c : uri) {
            if (c >= '!' && c <= '~')
                out += c;
            else
                out += '%' + QByteArray::number(static_cast<unsigned char>(c), 16).toUpper().rightJustified(2, '0');
        }
        return QString::fromLatin1(out);
    };
    QStringList uris;
    for (const auto& argument : arguments) {
        // The bytes as the system gave them: a name need not be valid UTF-8
        // (nor in the locale's encoding), so it is percent-encoded byte by byte.
        const QByteArray bytes = QByteArray::fromStdString(argument);
        if (bytes.startsWith("file://")) {
            uris << asGiven(bytes);
            continue;
        }
        // The file the kernel opens by the name: the folder as the system
        // resolves it, the last name as given (a link the user named is kept so).
        std::filesystem::path path;
        try {
            path = openedPath(argument, LastName::kept);
        } catch (const std::system_error& e) {
            ostrelLog("app: not opening " + argument + ": " + e.what());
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

void SingleInstance::Open(const QStringList& uris, const QVariantMap& platformData)
{
    if (refusedAsQuitting("Open"))
        return;
    // Any caller's data: only a list of strings, one per URI, counts.
    const QVariant sent = platformData.value(QString::fromLatin1(entriesKey));
    const QStringList entries =
        sent.metaType() == QMetaType::fromType<QStringList>() ? sent.toStringList() : QStringList();
    const bool paired = !entries.isEmpty() && entries.size() == uris.size();
    std::vector<std::filesystem::path> files;
    std::vector<std::string> kept;
    for (qsizetype i = 0; i < uris.size(); ++i) {
        auto file = localFile(uris[i]);
        if (!file)
            continue;
        files.push_back(std::move(*file));
        if (paired)
            kept.push_back(entries[i].toStdString());
    }
    ostrelLog("app: asked to open " + std::to_string(files.size()) + " file(s)");
    if (!files.empty() && onOpen)
        onOpen(files, kept);
}

void SingleInstance::ActivateAction(const QString& actionName, const QVariantList&, const QVariantMap&)
{
    sendErrorReply(QDBusError::NotSupported, QStringLiteral("Ostrel has no action \"%1\"").arg(actionName));
}

} // namespace ostrel
