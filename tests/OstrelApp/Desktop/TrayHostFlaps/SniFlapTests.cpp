// A StatusNotifierWatcher with its host (fake-tray-host serve) that comes and
// goes: the icon goes up and comes down with it, the status window stands in
// between, and after fifty quick flaps one item is registered and no objects
// are left behind.
#include "TrayHostFlaps.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

using namespace ostrel;

namespace {

// The items the host's watcher has registered.
QStringList registeredItems()
{
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                               QStringLiteral("/StatusNotifierWatcher"),
                                               QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return {};
    return reply.arguments().front().value<QDBusVariant>().variant().toStringList();
}

TEST(TrayHostFlapsSni, FiftyQuickFlapsLeaveOneItemAndNoObjectsBehind)
{
    const test::LiveObjects objects;
    test::TrayUnderTest tray;
    test::FakeTray host(QStringLiteral("serve"));
    test::flapFiftyTimes(tray, host, objects);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(test::waitUntil([] { return !registeredItems().isEmpty(); })) << "the item registers";
    EXPECT_EQ(registeredItems().size(), 1) << registeredItems().join(' ').toStdString();
}

} // namespace
