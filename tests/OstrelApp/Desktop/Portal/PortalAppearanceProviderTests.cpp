/*
 * These tests check how PortalAppearanceProvider decides on dark mode and reduced motion, using
 * FakePortalSettings on the session bus and the application palette. Each test fills the fake with
 * values using put, builds a provider, and waits until it has seen the answers to its first reads.
 * A portal color-scheme of 1 or 2 decides dark or light; any other value, a wrong type, or an
 * absent setting leaves the decision to the palette. An enable-animations boolean of false means
 * reduced motion. After start-up, set changes values so observers are told, and with no portal on
 * the bus the palette itself is followed.
 */
#include "Fakes/FakePortal/FakePortalSettings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/Desktop/PortalAppearanceProvider.hpp"
#include "OstrelApp/Zezuvadoda.hpp"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QPalette>

#include <functional>
#include <vector>

using namespace ostrel;
using test::waitUntil;
using test::FakePortalSettings;

namespace {

// appearanceNs is the portal's own namespace; interfaceNs holds the GNOME interface keys that the
// provider reads animations from.
const QString appearanceNs = QStringLiteral("org.freedesktop.appearance");
const QString interfaceNs = QStringLiteral("org.gnome.desktop.interface");

// Only the Window role is set, to gray 40 for dark or 236 for light, and it replaces the whole
// application palette.
void usePalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(236, 236, 236));
    QApplication::setPalette(palette);
}

class PortalAppearance : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::desktopTestApp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "runs under dbus-run-session";
        usePalette(false);
    }
    // The light palette is restored so later tests in the same process do not start from a dark
    // one.
    void TearDown() override { usePalette(false); }

    // A provider that has seen the answers of its first reads.
    std::unique_ptr<PortalAppearanceProvider> settledProvider()
    {
        auto provider = std::make_unique<PortalAppearanceProvider>();
        // If the provider never settles, the EXPECT fails but the provider is still returned.
        EXPECT_TRUE(waitUntil([&] { return provider->settled(); }));
        return provider;
    }
};

TEST_F(PortalAppearance, ColorSchemeWithEitherPalette)
{
    struct Case {
        QVariant scheme; // invalid: the portal has no such setting
        bool darkPalette;
        bool dark;
    };
    // In the portal's color-scheme values, 0 is no preference, 1 prefers dark and 2 prefers light.
    const std::vector<Case> cases = {
        {QVariant(1u), false, true},  {QVariant(1u), true, true},   // dark wins over a light palette
        {QVariant(2u), false, false}, {QVariant(2u), true, false},  // light wins over a dark palette
        {QVariant(0u), false, false}, {QVariant(0u), true, true},   // no preference: the palette
        {QVariant(7u), true, true},   {QVariant(), true, true},     // unknown value, absent: the palette
        {QVariant(QStringLiteral("dark")), false, false},           // a wrong type is no preference
    };
    // Every case runs twice: once with the fake built with readOne true and once with false, the
    // run named "(Read only)".
    for (const bool readOne : {true, false}) {
        for (const auto& c : cases) {
            const std::string name = "scheme " + c.scheme.toString().toStdString() + (c.darkPalette ? " dark palette" : " light palette") +
                                     (readOne ? "" : " (Read only)");
            usePalette(c.darkPalette);
            FakePortalSettings portal(readOne);
            ASSERT_TRUE(portal.registered());
            if (c.scheme.isValid())
                portal.put(appearanceNs, QStringLiteral("color-scheme"), c.scheme);
            const auto provider = settledProvider();
            // The fake must have been read at least twice before the provider settled.
            EXPECT_GE(portal.reads(), 2) << name;
            EXPECT_EQ(provider->isDark(), c.dark) << name;
            // The accent must match that of an Appearance with only the expected isDark set.
            EXPECT_EQ(Zezuvadoda::accent(provider->current()), Zezuvadoda::accent(Appearance{.isDark = c.dark})) << name;
            EXPECT_FALSE(provider->reduceMotion()) << name;
            EXPECT_FALSE(provider->reduceTransparency()) << name;
        }
    }
}

TEST_F(PortalAppearance, AnimationsOffIsReduceMotion)
{
    for (const bool enabled : {false, true}) {
        FakePortalSettings portal;
        portal.put(interfaceNs, QStringLiteral("enable-animations"), enabled);
        const auto provider = settledProvider();
        EXPECT_EQ(provider->reduceMotion(), !enabled);
    }
    FakePortalSettings portal;
    // An unsigned 0 is not a boolean, so it is ignored and reduced motion stays off.
    portal.put(interfaceNs, QStringLiteral("enable-animations"), QVariant(0u)); // not a boolean
    EXPECT_FALSE(settledProvider()->reduceMotion());
}

TEST_F(PortalAppearance, SettingChangedReachesTheListeners)
{
    FakePortalSettings portal;
    portal.put(appearanceNs, QStringLiteral("color-scheme"), 2u);
    const auto provider = settledProvider();
    ASSERT_FALSE(provider->isDark());
    std::vector<Appearance> seen;
    const Subscription subscription = provider->observe([&](const Appearance& a) { seen.push_back(a); });

    // set is used once the provider exists; put is used only before it is built.
    portal.set(appearanceNs, QStringLiteral("color-scheme"), 1u);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    EXPECT_TRUE(seen.back().isDark);
    portal.set(interfaceNs, QStringLiteral("enable-animations"), false);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_TRUE(seen.back().isDark);
    EXPECT_TRUE(seen.back().reduceMotion);
    // Another setting, or the same value again, tells no one.
    portal.set(interfaceNs, QStringLiteral("font-name"), QStringLiteral("Sans 11"));
    portal.set(interfaceNs, QStringLiteral("enable-animations"), false);
    // Back to no preference: the (light) palette decides.
    portal.set(appearanceNs, QStringLiteral("color-scheme"), 0u);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    EXPECT_FALSE(seen.back().isDark);
    EXPECT_TRUE(seen.back().reduceMotion);
}

TEST_F(PortalAppearance, NoPortalFallsBackToThePalette)
{
    // If the bus could start the real portal, the provider's reads would activate it, so the
    // no-portal case would not hold.
    const auto activatable = QDBusConnection::sessionBus().interface()->activatableServiceNames().value();
    if (activatable.contains(QString::fromLatin1(PortalAppearanceProvider::service)))
        GTEST_SKIP() << "this bus would start a real portal";
    usePalette(true);
    const auto provider = settledProvider();
    EXPECT_TRUE(provider->isDark());
    EXPECT_FALSE(provider->reduceMotion());
    // The palette is followed while there is no portal.
    std::vector<Appearance> seen;
    const Subscription subscription = provider->observe([&](const Appearance& a) { seen.push_back(a); });
    // The switch to a light palette must reach the observer with no portal in play.
    usePalette(false);
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    EXPECT_FALSE(provider->isDark());
}

} // namespace
