// fake-tray-host: a stand-in for a desktop's tray on a private session bus.
//   serve            own org.kde.StatusNotifierWatcher with a host registered;
//                    prints "ready" once it owns the name, runs until killed
//   dump             the registered item as JSON: {"tooltip": {"title", "text"},
//                    "icons": [{"width", "height"}], "menu": [{"type", "label",
//                    "enabled", "checked", "children"}]}, the menu opened and
//                    closed around the read; exit 1 without an item
//   click LABEL      clicks the menu item with that label (exit 1 when none)
//   activate         a left click on the item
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

#include <iostream>
#include <optional>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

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
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message)
    {
        // An item names its bus name, or only its object path (then the sender is the service).
        const QString service = serviceOrPath.startsWith('/') ? message.service() : serviceOrPath;
        const QString entry = serviceOrPath.startsWith('/') ? service + serviceOrPath : service;
        if (!items_.contains(entry)) {
            items_.append(entry);
            owners_.addWatchedService(service);
            emit StatusNotifierItemRegistered(entry);
        }
    }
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

int serve()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::cerr << "fake-tray-host: no session bus\n";
        return 1;
    }
    auto* watcher = new Watcher(bus);
    if (!bus.registerObject(kWatcherPath, watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties)
        || !bus.registerService(kWatcherService)) {
        std::cerr << "fake-tray-host: cannot own " << kWatcherService.toStdString() << "\n";
        return 1;
    }
    bus.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid()));
    std::cout << "ready" << std::endl;
    return QCoreApplication::exec();
}

// Reads a property; nothing when the call fails.
std::optional<QVariant> property(const QString& service, const QString& path, const QString& interface,
                                 const QString& name)
{
    auto call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    return reply.arguments().front().value<QDBusVariant>().variant();
}

struct Item {
    QString service;
    QString path;
};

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
    if (!isArgument(value) || value.value<QDBusArgument>().currentSignature() != "(sa(iiay)ss)")
        return out;
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString icon, title, text;
    arg.beginStructure();
    arg >> icon;
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    out["title"] = title.toStdString();
    out["text"] = text.toStdString();
    return out;
}

nlohmann::json iconsOf(const QVariant& value)
{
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
    call << id << event << QVariant::fromValue(QDBusVariant(QVariant(0))) << uint(0);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// The item's menu (top-level entries), opened and closed around the read.
std::optional<nlohmann::json> readMenu(const Item& item, std::vector<std::pair<std::string, int>>& ids, QString& menuPath)
{
    const auto menu = property(item.service, item.path, kItemInterface, QStringLiteral("Menu"));
    if (!menu)
        return nlohmann::json::array();
    menuPath = menu->value<QDBusObjectPath>().path();
    if (menuPath.isEmpty() || menuPath == "/")
        return nlohmann::json::array();
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto aboutToShow = QDBusMessage::createMethodCall(item.service, menuPath, kMenuInterface, QStringLiteral("AboutToShow"));
    aboutToShow << 0;
    bus.call(aboutToShow, QDBus::Block, 5000);
    menuEvent(item, menuPath, 0, QStringLiteral("opened"));
    auto getLayout = QDBusMessage::createMethodCall(item.service, menuPath, kMenuInterface, QStringLiteral("GetLayout"));
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(getLayout, QDBus::Block, 5000);
    menuEvent(item, menuPath, 0, QStringLiteral("closed"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2
        || !isArgument(reply.arguments()[1])
        || reply.arguments()[1].value<QDBusArgument>().currentSignature() != "(ia{sv}av)")
        return std::nullopt;
    const auto root = layoutNode(reply.arguments()[1].value<QDBusArgument>(), ids);
    return root["children"];
}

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

int click(const QString& label)
{
    const auto item = registeredItem();
    if (!item) {
        std::cerr << "fake-tray-host: no item registered\n";
        return 1;
    }
    std::vector<std::pair<std::string, int>> ids;
    QString menuPath;
    if (!readMenu(*item, ids, menuPath))
        return 1;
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
    call << 0 << 0;
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (command == "serve" && args.size() == 1)
        return serve();
    if (command == "dump" && args.size() == 1)
        return dump();
    if (command == "click" && args.size() == 2)
        return click(args[1]);
    if (command == "activate" && args.size() == 1)
        return activate();
    std::cerr << "usage: fake-tray-host serve | dump | click LABEL | activate\n";
    return 2;
}

#include "main.moc"
