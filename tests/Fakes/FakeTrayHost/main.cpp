// fake-tray-host: a stand-in for a desktop's tray on a private session bus.
//   serve            own org.kde.StatusNotifierWatcher with a host registered;
//                    prints "ready" once it owns the name, runs until killed
//   serve-late MS    the same, but answers nothing for its first MS ms (a
//                    watcher too busy to answer at once)
//   dump             the registered item as JSON: {"tooltip": {"title", "text"},
//                    "icons": [{"width", "height"}], "menu": [{"type", "label",
//                    "enabled", "checked", "children"}]}, the menu opened and
//                    closed around the read; exit 1 without an item
//   click LABEL      clicks the menu item with that label (exit 1 when none)
//   activate         a left click on the item
//   serve-xembed     own the X11 system-tray selection of the default screen
//                    and announce it (MANAGER); prints "ready", then "dock ID"
//                    for each icon window that asks to be docked
// Everything read from the bus goes through QDBusArgument's checked readers.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// The watcher's bus name, object path and interface name are the same string, so property reads on
// the watcher pass kWatcherService as the interface.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// How long a call waits for the item's answer: as long as the test that
// asked waits (its patience, from its CTest entry), however busy the program.
int answerLimitMs()
{
    // An unset variable means 120 seconds; "30" gives 30000 ms.
    const char* patience = std::getenv("OSTREL_TEST_PATIENCE");
    return (patience ? std::atoi(patience) : 120) * 1000;
}

// An in-process StatusNotifierWatcher that always reports a host as registered. It keeps the list
// of registered items and drops each entry when its bus name leaves the bus.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit Watcher(QDBusConnection bus)
        : bus_(bus)
        , owners_(QString(), bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        // Walks backwards so takeAt does not skip entries. For ":1.42" it removes ":1.42" and
        // ":1.42/StatusNotifierItem", but not ":1.420", thanks to the "/" in the prefix test.
        connect(&owners_, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& service) {
            for (int i = items_.size() - 1; i >= 0; --i) {
                if (items_[i] == service || items_[i].startsWith(service + "/")) {
                    const QString gone = items_.takeAt(i);
                    emit StatusNotifierItemUnregistered(gone);
                }
            }
            owners_.removeWatchedService(service);
        });
    }

    QStringList items() const { return items_; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // Qt fills a trailing QDBusMessage parameter with the incoming call, so the D-Bus signature is
    // just (s) and the sender can be read.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message)
    {
        // An item names its bus name, or only its object path (then the sender is the service).
        const QString service = serviceOrPath.startsWith('/') ? message.service() : serviceOrPath;
        // Sender ":1.7" registering "/org/x/Item" gives ":1.7/org/x/Item"; registering "org.x.App"
        // gives "org.x.App". A repeated entry adds nothing and sends no signal.
        const QString entry = serviceOrPath.startsWith('/') ? service + serviceOrPath : service;
        if (!items_.contains(entry)) {
            items_.append(entry);
            owners_.addWatchedService(service);
            emit StatusNotifierItemRegistered(entry);
        }
    }
    // Host registration only raises the signal; no host is recorded.
    void RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QDBusConnection bus_;
    QDBusServiceWatcher owners_;
    QStringList items_;
};

int serve(int silentMs = 0)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::cerr << "fake-tray-host: no session bus\n";
        return 1;
    }
    // The watcher is never deleted; it lives until the process is killed.
    auto* watcher = new Watcher(bus);
    if (!bus.registerObject(kWatcherPath, watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties)
        || !bus.registerService(kWatcherService)) {
        std::cerr << "fake-tray-host: cannot own " << kWatcherService.toStdString() << "\n";
        return 1;
    }
    // Also owns a host-style name with this process's pid; the result is not checked.
    bus.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid()));
    // std::endl flushes, so a test reading the pipe sees "ready" before the silent period starts.
    std::cout << "ready" << std::endl;
    // Calls wait on the bus meanwhile; the loop answers them afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(silentMs));
    // exec answers everything queued while the thread slept.
    return QCoreApplication::exec();
}

// Reads a property; nothing when the call fails.
std::optional<QVariant> property(const QString& service, const QString& path, const QString& interface,
                                 const QString& name)
{
    // Properties.Get, blocking up to the test's patience; an error reply, a timeout or an
    // unexpected argument count all give nullopt.
    auto call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, answerLimitMs());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    // Get's single return value is a variant, which is unwrapped here.
    return reply.arguments().front().value<QDBusVariant>().variant();
}

struct Item {
    QString service;
    QString path;
};

// Only the first registered entry is used. An entry without "/" takes the default path
// /StatusNotifierItem; otherwise it is split at the first slash, so ":1.7/org/x" gives service
// ":1.7" and path "/org/x".
std::optional<Item> registeredItem()
{
    const auto items = property(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("RegisteredStatusNotifierItems"));
    if (!items)
        return std::nullopt;
    const QStringList list = items->toStringList();
    if (list.isEmpty())
        return std::nullopt;
    const QString entry = list.front();
    const int slash = entry.indexOf('/');
    if (slash < 0)
        return Item{entry, QStringLiteral("/StatusNotifierItem")};
    return Item{entry.left(slash), entry.mid(slash)};
}

// Compound D-Bus values arrive as QDBusArgument and must be read field by field; plain types
// arrive already converted.
bool isArgument(const QVariant& value) { return value.userType() == qMetaTypeId<QDBusArgument>(); }

// An a(iiay) pixmap list: the size of each.
nlohmann::json readPixmaps(const QDBusArgument& arg)
{
    nlohmann::json out = nlohmann::json::array();
    arg.beginArray();
    while (!arg.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> width >> height >> bytes;
        arg.endStructure();
        out.push_back({{"width", width}, {"height", height}});
    }
    arg.endArray();
    return out;
}

nlohmann::json tooltipOf(const QVariant& value)
{
    nlohmann::json out = {{"title", ""}, {"text", ""}};
    // The signature is checked before reading, so a tooltip of another shape yields empty strings
    // instead of reading mismatched types.
    if (!isArgument(value) || value.value<QDBusArgument>().currentSignature() != "(sa(iiay)ss)")
        return out;
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString icon, title, text;
    arg.beginStructure();
    arg >> icon;
    // The tooltip's own pixmaps must be consumed to reach title and text; their sizes are
    // discarded.
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    out["title"] = title.toStdString();
    out["text"] = text.toStdString();
    return out;
}

nlohmann::json iconsOf(const QVariant& value)
{
    // A value of any other shape, or a failed read, gives an empty icon list.
    if (!isArgument(value) || value.value<QDBusArgument>().currentSignature() != "a(iiay)")
        return nlohmann::json::array();
    return readPixmaps(value.value<QDBusArgument>());
}


// One (ia{sv}av) layout node; ids collects (label, id) for click.
nlohmann::json layoutNode(const QDBusArgument& arg, std::vector<std::pair<std::string, int>>& ids, int depth = 0)
{
    int id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    nlohmann::json children = nlohmann::json::array();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        const QVariant inner = child.variant();
        // A hostile or broken menu must not recurse without end.
        if (isArgument(inner) && depth < 16)
            children.push_back(layoutNode(inner.value<QDBusArgument>(), ids, depth + 1));
    }
    arg.endArray();
    arg.endStructure();
    const std::string label = props.value(QStringLiteral("label")).toString().toStdString();
    ids.emplace_back(label, id);
    return {
        {"type", props.value(QStringLiteral("type"), QStringLiteral("standard")).toString().toStdString()},
        {"label", label},
        {"enabled", props.value(QStringLiteral("enabled"), true).toBool()},
        {"checked", props.value(QStringLiteral("toggle-state"), 0).toInt() == 1},
        {"children", children},
    };
}

bool menuEvent(const Item& item, const QString& menuPath, int id, const QString& event)
{
    auto call = QDBusMessage::createMethodCall(item.service, menuPath, kMenuInterface, QStringLiteral("Event"));
    // Event takes (id, event name, variant data, timestamp); the data is a variant holding 0 and
    // the timestamp is 0.
    call << id << event << QVariant::fromValue(QDBusVariant(QVariant(0))) << uint(0);
    // True only for a normal reply; an error or timeout gives false.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, answerLimitMs()).type() == QDBusMessage::ReplyMessage;
}

// The item's menu (top-level entries), opened and closed around the read.
std::optional<nlohmann::json> readMenu(const Item& item, std::vector<std::pair<std::string, int>>& ids, QString& menuPath)
{
    // An item with no readable Menu, or one whose path is empty or "/", reads as an empty menu,
    // not as a failure.
    const auto menu = property(item.service, item.path, kItemInterface, QStringLiteral("Menu"));
    if (!menu)
        return nlohmann::json::array();
    menuPath = menu->value<QDBusObjectPath>().path();
    if (menuPath.isEmpty() || menuPath == "/")
        return nlohmann::json::array();
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto aboutToShow = QDBusMessage::createMethodCall(item.service, menuPath, kMenuInterface, QStringLiteral("AboutToShow"));
    aboutToShow << 0;
    // AboutToShow on the root is sent for its effect on the item; its reply is ignored.
    bus.call(aboutToShow, QDBus::Block, answerLimitMs());
    menuEvent(item, menuPath, 0, QStringLiteral("opened"));
    auto getLayout = QDBusMessage::createMethodCall(item.service, menuPath, kMenuInterface, QStringLiteral("GetLayout"));
    // Asks for the layout under the root (id 0); -1 requests every level, and the empty list
    // requests all properties.
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(getLayout, QDBus::Block, answerLimitMs());
    // "closed" is sent before the reply is checked, so the menu is closed even when the layout
    // cannot be used.
    menuEvent(item, menuPath, 0, QStringLiteral("closed"));
    // GetLayout must answer (u, (ia{sv}av)): a revision and the root node; any other shape makes
    // the menu unreadable.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2
        || !isArgument(reply.arguments()[1])
        || reply.arguments()[1].value<QDBusArgument>().currentSignature() != "(ia{sv}av)")
        return std::nullopt;
    const auto root = layoutNode(reply.arguments()[1].value<QDBusArgument>(), ids);
    // The root node itself is not output; its children are the top-level entries.
    return root["children"];
}

// A missing tooltip or icon property only leaves that field empty. Exit code 1 is kept for a
// missing item or an unreadable menu.
int dump()
{
    const auto item = registeredItem();
    if (!item) {
        std::cerr << "fake-tray-host: no item registered\n";
        return 1;
    }
    nlohmann::json out;
    out["tooltip"] = tooltipOf(property(item->service, item->path, kItemInterface, QStringLiteral("ToolTip")).value_or(QVariant()));
    out["icons"] = iconsOf(property(item->service, item->path, kItemInterface, QStringLiteral("IconPixmap")).value_or(QVariant()));
    std::vector<std::pair<std::string, int>> ids;
    QString menuPath;
    const auto menu = readMenu(*item, ids, menuPath);
    if (!menu) {
        std::cerr << "fake-tray-host: the item's menu cannot be read\n";
        return 1;
    }
    out["menu"] = *menu;
    std::cout << out.dump(2) << std::endl;
    return 0;
}

// The menu is read fresh for its ids and path, which also opens and closes it before the click.
int click(const QString& label)
{
    const auto item = registeredItem();
    if (!item) {
        std::cerr << "fake-tray-host: no item registered\n";
        return 1;
    }
    std::vector<std::pair<std::string, int>> ids;
    QString menuPath;
    // An unreadable menu exits 1 without a message; an empty one falls through to "no menu item".
    if (!readMenu(*item, ids, menuPath))
        return 1;
    // The first match in post-order wins, so a child is preferred over a parent with the same
    // label. "&Quit" given on the command line matches a menu label "_Quit" or "Quit".
    for (const auto& [text, id] : ids) {
        // dbusmenu marks mnemonics with '_'.
        if (QString::fromStdString(text).remove('_') == QString(label).remove('&').remove('_'))
            return menuEvent(*item, menuPath, id, QStringLiteral("clicked")) ? 0 : 1;
    }
    std::cerr << "fake-tray-host: no menu item " << label.toStdString() << "\n";
    return 1;
}

int activate()
{
    const auto item = registeredItem();
    if (!item) {
        std::cerr << "fake-tray-host: no item registered\n";
        return 1;
    }
    auto call = QDBusMessage::createMethodCall(item->service, item->path, kItemInterface, QStringLiteral("Activate"));
    // Activate takes the click's x and y; both are 0. Exit 0 only for a normal reply.
    call << 0 << 0;
    return QDBusConnection::sessionBus().call(call, QDBus::Block, answerLimitMs()).type() == QDBusMessage::ReplyMessage ? 0 : 1;
}

// Passing 0 for only_if_exists creates the atom when it does not exist yet. The reply is malloc'ed
// by xcb, hence std::free; a failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A tray manager as the system-tray protocol describes one: it owns
// _NET_SYSTEM_TRAY_S<screen>, says so on the root window, and hears the
// dock requests that icons send to its window.
int serveXEmbed()
{
    int screenNumber = 0;
    // screenNumber comes from the DISPLAY name and chooses the selection atom's suffix.
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        std::cerr << "fake-tray-host: no X display\n";
        return 1;
    }
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(x));
    // Steps the root iterator to that screen, stopping if the setup lists fewer screens.
    for (int i = 0; i < screenNumber && roots.rem; ++i)
        xcb_screen_next(&roots);
    const xcb_screen_t* screen = roots.data;
    const xcb_atom_t selection = internAtom(x, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    const xcb_atom_t manager = internAtom(x, "MANAGER");
    const xcb_atom_t opcode = internAtom(x, "_NET_SYSTEM_TRAY_OPCODE");
    // A 1x1 input-only window that is never mapped; it only owns the selection and receives dock
    // requests.
    const xcb_window_t window = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // Setting the owner has no reply, so ownership is confirmed by asking who owns the selection
    // now.
    xcb_set_selection_owner(x, window, selection, XCB_CURRENT_TIME);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr), &std::free);
    if (!owner || owner->owner != window) {
        std::cerr << "fake-tray-host: another tray owns the selection\n";
        return 1;
    }
    // The MANAGER message carries the time, the selection atom and the owner window. It goes to
    // the root window with StructureNotify so clients watching the root learn that a tray exists.
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = screen->root;
    announce.type = manager;
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = window;
    xcb_send_event(x, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&announce));
    xcb_flush(x);
    std::cout << "ready" << std::endl;
    constexpr uint32_t requestDock = 0;
    // The loop runs until xcb_wait_for_event returns null when the connection breaks; each event
    // is freed by held.
    while (xcb_generic_event_t* event = xcb_wait_for_event(x)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> held(event, &std::free);
        // The top bit marks events delivered through SendEvent; it is masked off so sent client
        // messages still match.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // In a _NET_SYSTEM_TRAY_OPCODE message data32[1] is the opcode, 0 meaning a dock request,
        // and data32[2] is the icon window printed as its ID.
        if (message->format == 32 && message->type == opcode && message->data.data32[1] == requestDock)
            std::cout << "dock " << message->data.data32[2] << std::endl;
    }
    xcb_disconnect(x);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program name is dropped; each command then needs its exact argument count, and
    // serve-late needs a positive number.
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (command == "serve" && args.size() == 1)
        return serve();
    if (command == "serve-late" && args.size() == 2 && args[1].toInt() > 0)
        return serve(args[1].toInt());
    if (command == "serve-xembed" && args.size() == 1)
        return serveXEmbed();
    if (command == "dump" && args.size() == 1)
        return dump();
    if (command == "click" && args.size() == 2)
        return click(args[1]);
    if (command == "activate" && args.size() == 1)
        return activate();
    std::cerr << "usage: fake-tray-host serve | serve-late MS | serve-xembed | dump | click LABEL | activate\n";
    return 2;
}

#include "main.moc"
