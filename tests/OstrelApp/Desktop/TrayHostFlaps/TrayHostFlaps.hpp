// A tray host that comes and goes, against the program's own pair: the
// TrayHostWatcher telling the QtTrayPresenter. Live QObjects are counted
// through Qt's object hooks, so objects a flap leaves behind show.
#pragma once

#include "OstrelApp/Desktop/TrayHostWatcher.hpp"
#include "OstrelApp/TrayViews/TrayFixture.hpp"
#include "OstrelApp/Views/QtTrayPresenter.hpp"
#include "OstrelApp/Views/StatusWindow.hpp"
#include "Support/TestPaths.hpp"
#include "Support/Patience.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>

#include <atomic>
#include <functional>

// Qt's hook table, exported for debuggers and object inspectors.
QT_BEGIN_NAMESPACE
extern quintptr qtHookData[];
QT_END_NAMESPACE

namespace ostrel::test {

// The QObjects made and not yet destroyed since this was made (any thread).
class LiveObjects {
public:
    LiveObjects()
    {
        previousAdd_ = reinterpret_cast<Hook>(qtHookData[addHook]);
        previousRemove_ = reinterpret_cast<Hook>(qtHookData[removeHook]);
        qtHookData[addHook] = reinterpret_cast<quintptr>(&added);
        qtHookData[removeHook] = reinterpret_cast<quintptr>(&removed);
    }
    ~LiveObjects()
    {
        qtHookData[addHook] = reinterpret_cast<quintptr>(previousAdd_);
        qtHookData[removeHook] = reinterpret_cast<quintptr>(previousRemove_);
    }
    LiveObjects(const LiveObjects&) = delete;
    LiveObjects& operator=(const LiveObjects&) = delete;

    // After the deletions this thread has deferred.
    long count() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return live_.load();
    }

private:
    using Hook = void (*)(QObject*);
    static constexpr int addHook = 3;    // QHooks::AddQObject
    static constexpr int removeHook = 4; // QHooks::RemoveQObject
    static void added(QObject* object)
    {
        ++live_;
        if (previousAdd_)
            previousAdd_(object);
    }
    static void removed(QObject* object)
    {
        --live_;
        if (previousRemove_)
            previousRemove_(object);
    }
    static inline std::atomic<long> live_{0};
    static inline Hook previousAdd_ = nullptr;
    static inline Hook previousRemove_ = nullptr;
};

// fake-tray-host with one of its serve commands; stop() kills it, as a
// panel that crashes ends.
class FakeTray {
public:
    explicit FakeTray(QString serve) : serve_(std::move(serve)) {}
    ~FakeTray() { stop(); }

    void start()
    {
        output_.clear();
        process_.start(QString::fromUtf8(OSTREL_BUILD_DIR) + QStringLiteral("/tests/Fakes/FakeTrayHost/fake-tray-host"), {serve_});
        ASSERT_TRUE(process_.waitForStarted(ostrel::test::patienceMs()));
        ASSERT_TRUE(waitUntil([&] { return process_.canReadLine() || process_.waitForReadyRead(50); }));
        ASSERT_EQ(process_.readLine().trimmed(), "ready");
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(ostrel::test::patienceMs());
    }
    // What the host printed after "ready".
    QByteArray output()
    {
        output_ += process_.readAllStandardOutput();
        return output_;
    }

private:
    QString serve_;
    QProcess process_;
    QByteArray output_;
};

// The program's wiring: the watcher's news reach the presenter; after each,
// exactly one surface shows (the icon or the status window).
struct TrayUnderTest {
    TrayFixture fixture;
    TrayHostWatcher watcher;
    QtTrayPresenter presenter{fixture.controller, [this] { return watcher.present(); }};
    int notOneSurface = 0;

    TrayUnderTest()
    {
        watcher.onAppeared = [this] {
            presenter.hostAppeared();
            notOneSurface += !oneSurface();
        };
        watcher.onGone = [this] {
            presenter.hostGone();
            notOneSurface += !oneSurface();
        };
        fixture.controller.install(presenter);
    }
    bool windowShown() const { return presenter.statusWindow() && presenter.statusWindow()->isVisible(); }
    bool oneSurface() const { return presenter.iconShown() != windowShown(); }
    bool iconAlone() const { return presenter.iconShown() && !windowShown(); }
    bool windowAlone() const { return !presenter.iconShown() && windowShown(); }
};

// Two full rounds (Qt keeps some objects from the first tray icon on), then
// fifty quick ones, each host gone again before the program has settled;
// the objects of the quick ones are gone once it has. Then a host that
// stays gets the icon, whose being up once is the caller's to check.
inline void flapFiftyTimes(TrayUnderTest& tray, FakeTray& host, const LiveObjects& objects)
{
    ASSERT_TRUE(tray.windowAlone()) << "no host yet: the status window";
    for (int round = 0; round < 2; ++round) {
        host.start();
        ASSERT_TRUE(waitUntil([&] { return tray.iconAlone(); })) << "round " << round;
        host.stop();
        ASSERT_TRUE(waitUntil([&] { return tray.windowAlone(); })) << "round " << round;
    }
    const long before = objects.count();
    constexpr int flaps = 50;
    for (int flap = 0; flap < flaps; ++flap) {
        host.start();
        QCoreApplication::processEvents();
        host.stop();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return tray.windowAlone(); })) << "the last host went: the window";
    // Fewer than one object a flap: what a leak of even one would exceed.
    EXPECT_TRUE(waitUntil([&] { return objects.count() - before < flaps / 2; }))
        << objects.count() - before << " more live objects after " << flaps << " flaps";
    EXPECT_EQ(tray.notOneSurface, 0);
    host.start();
    EXPECT_TRUE(waitUntil([&] { return tray.iconAlone(); })) << "a host that stays gets the icon";
}

} // namespace ostrel::test
