// The base of the X11 hotkey tests: the test application on the X server, a
// key-grab backend of its own (the test is skipped without a server), and a
// handler table that counts each shortcut's presses under its name.
#pragma once

#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/Desktop/X11HotkeyBackend.hpp"
#include "OstrelApp/Hotkeys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace ostrel::test {

class X11HotkeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktopTestApp(); }

    // A derived SetUp calls this first and stops when IsSkipped().
    void SetUp() override
    {
        backend = X11HotkeyBackend::connect();
        if (!backend)
            GTEST_SKIP() << "no X server";
    }

    Hotkeys::Handlers countingHandlers()
    {
        Hotkeys::Handlers handlers;
        for (const char* name : {"contextAction", "openLibrary"})
            handlers.emplace(name, [this, name] { ++presses[name]; });
        return handlers;
    }

    std::unique_ptr<X11HotkeyBackend> backend;
    std::map<std::string, int> presses;
};

} // namespace ostrel::test
