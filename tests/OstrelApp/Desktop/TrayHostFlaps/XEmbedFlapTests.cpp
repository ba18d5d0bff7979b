// An XEmbed tray (fake-tray-host serve-xembed) that comes and goes: the
// watcher hears the selection's owner come and end, the icon docks and comes
// down with it, the status window stands in between, and after fifty quick
// flaps one icon window is docked and no objects are left behind.
#include "TrayHostFlaps.hpp"
#include "../CountedWatcher.hpp"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>

#include <set>

using namespace ostrel;

namespace {

// The windows the host was asked to dock that still exist.
int liveDockedWindows(const QByteArray& hostOutput)
{
    std::set<QString> ids;
    const QRegularExpression dock(QStringLiteral("^dock (\\d+)$"), QRegularExpression::MultilineOption);
    for (auto it = dock.globalMatch(QString::fromLatin1(hostOutput)); it.hasNext();)
        ids.insert(it.next().captured(1));
    int live = 0;
    for (const QString& id : ids)
        live += QProcess::execute(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}) == 0;
    return live;
}

TEST(TrayHostFlapsXEmbed, TheWatcherHearsTheTrayComeAndEnd)
{
    ASSERT_EQ(test::desktopTestApp().platformName(), QStringLiteral("xcb"));
    test::CountedWatcher watcher;
    EXPECT_FALSE(watcher.present());
    test::FakeTray host(QStringLiteral("serve-xembed"));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        host.start();
        ASSERT_TRUE(test::waitUntil([&] { return watcher.appeared == round; }));
        EXPECT_TRUE(watcher.present());
        host.stop();
        ASSERT_TRUE(test::waitUntil([&] { return watcher.gone == round; })) << "the selection's owner ended";
        EXPECT_FALSE(watcher.present());
        EXPECT_EQ(watcher.appeared, round);
    }
}

TEST(TrayHostFlapsXEmbed, FiftyQuickFlapsLeaveOneIconAndNoObjectsBehind)
{
    const test::LiveObjects objects;
    test::TrayUnderTest tray;
    test::FakeTray host(QStringLiteral("serve-xembed"));
    test::flapFiftyTimes(tray, host, objects);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(test::waitUntil([&] { return liveDockedWindows(host.output()) > 0; })) << "the icon docks";
    EXPECT_EQ(liveDockedWindows(host.output()), 1) << host.output().toStdString();
}

} // namespace
