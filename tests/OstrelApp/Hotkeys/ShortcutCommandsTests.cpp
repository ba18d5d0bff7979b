/*
 * Runs the shortcut commands of the command-line tool against a temporary environment and checks
 * each step's exit status, exact standard output and a piece of its standard error. The steps run
 * in order on shared stored settings, so every successful set changes what later gets and sets
 * see. Status 2 marks a refusal: a non-global combination, an unparsable one, a combination the
 * other shortcut holds, an unknown shortcut or a missing argument.
 */
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel {
namespace {

// One command line and what it must produce; err is only a fragment to look for, not the whole of
// standard error.
struct Step {
    const char* arguments;
    int status;
    const char* out;
    // An empty err matches any output, because find of an empty string returns 0, not npos.
    const char* err = ""; // a part of what it says on stderr
};

TEST(ShortcutCommands, GetSetNoneDefaultAndRefusal)
{
    // The test is skipped where the command-line tool cannot be run.
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    const Step steps[] = {
        {"app shortcut get contextAction", 0, "Super+Shift+L\n"},
        {"app shortcut get openLibrary", 0, "Super+Shift+O\n"},
        {"app shortcut set openLibrary shift+ctrl+alt+k", 0, "Ctrl+Alt+Shift+K\n"},
        {"app shortcut get openLibrary", 0, "Ctrl+Alt+Shift+K\n"},
        {"app shortcut set openLibrary shift+k", 2, ""},
        {"app shortcut get openLibrary", 0, "Ctrl+Alt+Shift+K\n"},
        {"app shortcut set openLibrary Ctrl+Nothing", 2, ""},
        {"app shortcut set contextAction none", 0, "none\n"},
        {"app shortcut get contextAction", 0, "none\n"},
        {"app shortcut set contextAction default", 0, "Super+Shift+L\n"},
        // One combination per shortcut: the other's is refused, the old one stays.
        {"app shortcut set openLibrary shift+super+l", 2, "", "Super+Shift+L is already the contextAction shortcut"},
        {"app shortcut get openLibrary", 0, "Ctrl+Alt+Shift+K\n"},
        {"app shortcut set contextAction ctrl+alt+shift+k", 2, "", "already the openLibrary shortcut"},
        {"app shortcut get contextAction", 0, "Super+Shift+L\n"},
        {"app shortcut set contextAction none", 0, "none\n"},
        {"app shortcut set openLibrary super+shift+l", 0, "Super+Shift+L\n"},
        {"app shortcut set contextAction default", 2, "", "Super+Shift+L is already the openLibrary shortcut"},
        {"app shortcut get contextAction", 0, "none\n"},
        {"app shortcut get somethingElse", 2, ""},
        {"app shortcut set openLibrary", 2, ""},
    };
    // Steps must run in this order: for example, the last default reset is refused only because
    // openLibrary took Super+Shift+L two steps earlier.
    for (const auto& step : steps) {
        const auto r = test::runOstrelctl(step.arguments);
        EXPECT_EQ(r.status, step.status) << step.arguments << "\n" << r.err;
        EXPECT_EQ(r.out, step.out) << step.arguments;
        EXPECT_NE(r.err.find(step.err), std::string::npos) << step.arguments << "\n" << r.err;
    }
}

} // namespace
} // namespace ostrel
