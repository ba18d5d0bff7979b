#include "OstrelApp/Desktop/TrayHostWatcher.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace ostrel {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

enum class HostAnswer { Present, Absent, Unanswered };

struct WatcherAnswer {
    HostAnswer host = HostAnswer::Absent;
    // The watcher's unique name on the bus, when it has a host.
    QString owner;
};

bool unanswered(const QDBusError& error)
{
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout
        || error.type() == QDBusError::TimedOut;
}

// A watcher without a registered host shows nothing (Qt's own test asks the
// same). A watcher too busy to answer in time is not taken for one without.
// The question goes to the owner of the moment, so the answer is its own.
WatcherAnswer statusNotifierHost(QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface())
        return {};
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(kWatcherService);
    if (!owner.isValid())
        return {unanswered(owner.error()) ? HostAnswer::Unanswered : HostAnswer::Absent, {}};
    auto call = QDBusMessage::createMethodCall(owner.value(), kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return {unanswered(QDBusError(reply)) ? HostAnswer::Unanswered : HostAnswer::Absent, {}};
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return {};
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    if (value.userType() != QMetaType::Bool || !value.toBool())
        return {};
    return {HostAnswer::Present, owner.value()};
}

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Hears the watcher's StatusNotifierHostRegistered and ...Unregistered
// (QtDBus delivers signals to slots).
class HostSignal : public QObject {
    Q_OBJECT
public:
    std::function<void()> heard;
public slots:
    void hostChanged()
    {
        if (heard)
            heard();
    }
};

} // namespace

struct TrayHostWatcher::State {
    QDBusConnection bus = QDBusConnection::sessionBus();
    std::unique_ptr<QDBusServiceWatcher> names;
    HostSignal hostSignal;
    xcb_connection_t* x = nullptr;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
    std::unique_ptr<QSocketNotifier> notifier;
    // The tray window whose end (DestroyNotify) we listen for.
    xcb_window_t watchedOwner = XCB_NONE;
    // Asks again on a later turn of the loop.
    std::function<void()> recheckSoon;
    // Asks a watcher that did not answer again, less often each time.
    QTimer askAgain;
    int askAgainMs = 0;
    bool wasPresent = false;
    // The watcher with a host at the last question, and the one last told
    // that a host appeared: one not told yet is told, however late the news
    // of the last one's end comes.
    QString owner;
    QString toldOwner;

    void answered(HostAnswer answer)
    {
        if (answer != HostAnswer::Unanswered) {
            askAgainMs = 0;
            askAgain.stop();
            return;
        }
        askAgainMs = std::clamp(askAgainMs * 2, 1000, 30000);
        askAgain.start(askAgainMs);
    }

    ~State()
    {
        notifier.reset();
        if (x)
            xcb_disconnect(x);
    }

    // The tray selection of our screen, and the MANAGER message a new tray
    // broadcasts on the root window when it takes the selection.
    void connectX()
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            return;
        int screen = 0;
        x = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(x)) {
            xcb_disconnect(x);
            x = nullptr;
            return;
        }
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(x));
        for (int i = 0; i < screen && roots.rem; ++i)
            xcb_screen_next(&roots);
        if (!roots.rem) {
            xcb_disconnect(x);
            x = nullptr;
            return;
        }
        selection = internAtom(x, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
        manager = internAtom(x, "MANAGER");
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(x, roots.data->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x);
    }

    // A tray that ends (exits or crashes) takes its selection window with
    // it: the owner's window is watched for that. A reply read here may
    // bring events the socket will not announce again; they are read now.
    bool xembedTrayPresent()
    {
        if (!x || selection == XCB_ATOM_NONE)
            return false;
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_NONE);
        std::free(reply);
        bool present = owner != XCB_NONE;
        if (present && owner != watchedOwner) {
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            // Checked: an owner whose window is already gone is no tray.
            xcb_generic_error_t* error =
                xcb_request_check(x, xcb_change_window_attributes_checked(x, owner, XCB_CW_EVENT_MASK, &mask));
            present = !error;
            std::free(error);
            if (present)
                watchedOwner = owner;
        }
        if (readEvents(false) && recheckSoon)
            recheckSoon();
        return present;
    }

    // True when an event may change the answer: a MANAGER message for our
    // tray selection, or the end of the watched owner's window. fromSocket:
    // also what waits on the socket, else only what xcb has queued.
    bool readEvents(bool fromSocket)
    {
        bool heard = false;
        while (xcb_generic_event_t* event = fromSocket ? xcb_poll_for_event(x) : xcb_poll_for_queued_event(x)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                heard |= message->format == 32 && message->type == manager && message->data.data32[1] == selection;
            } else if (type == XCB_DESTROY_NOTIFY) {
                const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
                if (watchedOwner != XCB_NONE && destroyed->window == watchedOwner) {
                    watchedOwner = XCB_NONE;
                    heard = true;
                }
            }
            std::free(event);
        }
        if (fromSocket && xcb_connection_has_error(x)) {
            ostrelLog("app: the X connection that watches for a tray ended");
            notifier->setEnabled(false);
        }
        return heard;
    }
};

TrayHostWatcher::TrayHostWatcher() : state_(std::make_unique<State>())
{
    State& s = *state_;
    if (s.bus.isConnected()) {
        s.names = std::make_unique<QDBusServiceWatcher>(kWatcherService, s.bus, QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(s.names.get(), &QDBusServiceWatcher::serviceOwnerChanged, s.names.get(),
                         [this] { recheck(); });
        s.hostSignal.heard = [this] { recheck(); };
        for (const char* change : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            s.bus.connect(QString(), kWatcherPath, kWatcherService, QString::fromLatin1(change), &s.hostSignal,
                          SLOT(hostChanged()));
    }
    s.askAgain.setSingleShot(true);
    QObject::connect(&s.askAgain, &QTimer::timeout, &s.askAgain, [this] { recheck(); });
    s.connectX();
    if (s.x) {
        s.notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(s.x), QSocketNotifier::Read);
        QObject::connect(s.notifier.get(), &QSocketNotifier::activated, s.notifier.get(), [this] {
            if (state_->readEvents(true))
                recheck();
        });
        s.recheckSoon = [this] {
            QMetaObject::invokeMethod(state_->notifier.get(), [this] { recheck(); }, Qt::QueuedConnection);
        };
    }
    s.wasPresent = present();
    s.toldOwner = s.owner;
}

TrayHostWatcher::~TrayHostWatcher() = default;

bool TrayHostWatcher::present() const
{
    const WatcherAnswer answer = statusNotifierHost(state_->bus);
    state_->answered(answer.host);
    state_->owner = answer.owner;
    return answer.host == HostAnswer::Present || state_->xembedTrayPresent();
}

void TrayHostWatcher::recheck()
{
    State& s = *state_;
    const bool now = present();
    const bool was = std::exchange(s.wasPresent, now);
    // A new watcher knows nothing of our item: it is told. One without a
    // host (or one that has not answered yet) is a host gone.
    const bool newWatcher = !s.owner.isEmpty() && s.owner != s.toldOwner;
    if (now && (!was || newWatcher)) {
        s.toldOwner = s.owner;
        if (onAppeared)
            onAppeared();
    } else if (!now && was) {
        s.toldOwner.clear();
        if (onGone)
            onGone();
    }
}

} // namespace ostrel

#include "TrayHostWatcher.moc"
