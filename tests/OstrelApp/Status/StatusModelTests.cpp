/*
 * Checks the tray status model: AppStatus values, their text spec form, the dot each status draws,
 * and the MenuBarController that turns assignments into presenter calls. Most tests are tables of
 * rows run in a loop, so a new status case needs a row in everyCase and in each table that walks
 * it. The controller tests drive a ManualWallClock and a recording FakePresenter, so elapsed times
 * and the exact order of presenter calls are checked without real time or a real tray. Texts come
 * from the English bundle unless a test loads the Russian one.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/DotAppearance.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrel;
using namespace std::chrono_literals;
using C = AppStatus::Case;

namespace {

// Fixed instant shared by every test, so spec strings whose elapsed time is measured from now give
// the same text on each run; recording statuses are built relative to it.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// Loads the string bundle from the source tree rather than from beside the test program, picking
// the table for the given language.
AppStrings bundled(const char* language = "en")
{
    return AppStrings::load(std::filesystem::path(OSTREL_SOURCE_DIR) / "resources" / "OstrelApp.bundle", language);
}

// One value each of nine cases in a fixed order; the dot table below indexes this vector by
// position, so reordering here shifts which row checks which case.
std::vector<AppStatus> everyCase()
{
    return {AppStatus::recording(kNow - 10s, "call"), AppStatus::transcribing(1, 3, "f", 40), AppStatus::queued(2),
            AppStatus::error("boom"), AppStatus::idle(), AppStatus::preRoll(), AppStatus::windDown(),
            AppStatus::waitingForMemory(), AppStatus::waitingForService(2)};
}

TEST(DotAppearance, EveryStatusWithAndWithoutReduceMotion)
{
    const auto& p = Palette::shared();
    using Pulse = DotAppearance::Pulse;
    // Expected dot for one status; color, opacity and pulse are compared only when visible is
    // true, so hidden rows leave them at their defaults.
    struct Row {
        AppStatus status;
        bool visible;
        RGBColor color;
        double opacity;
        std::optional<Pulse> pulse;
    };
    // Indexes match everyCase: transcribing pulses between 0.15 and full with half period 0.75,
    // preRoll between 0.5 and full over 1.0, windDown stays orange at 0.55, and error and idle
    // draw no dot.
    const Row rows[] = {
        {everyCase()[0], true, p.orange, 1.0, std::nullopt},
        {everyCase()[1], true, p.emerald, 1.0, Pulse{0.15, 0.75}},
        {everyCase()[2], true, p.emerald, 1.0, std::nullopt},
        {everyCase()[3], false, {}, 1.0, std::nullopt},
        {everyCase()[4], false, {}, 1.0, std::nullopt},
        {everyCase()[5], true, p.cobalt, 1.0, Pulse{0.5, 1.0}},
        {everyCase()[6], true, p.orange, 0.55, std::nullopt},
        {everyCase()[7], true, p.emerald, 1.0, std::nullopt},
        {everyCase()[8], true, p.emerald, 1.0, std::nullopt},
    };
    // Each row runs twice; with reduce motion the expected pulse is always dropped while color and
    // opacity stay the same, so the table holds only the full-motion values.
    for (const bool reduceMotion : {false, true}) {
        for (const auto& row : rows) {
            const auto dot = DotAppearance::forStatus(row.status, reduceMotion);
            const auto name = std::string(AppStatus::caseName(row.status.kind)) + (reduceMotion ? " reduced" : "");
            EXPECT_EQ(dot.visible, row.visible) << name;
            if (!row.visible)
                continue;
            EXPECT_EQ(dot.color, row.color) << name;
            EXPECT_DOUBLE_EQ(dot.opacity, row.opacity) << name;
            EXPECT_EQ(dot.pulse, reduceMotion ? std::nullopt : row.pulse) << name;
        }
    }
    // Pins the palette's hex spellings, so a color change shows up here and not only as a mismatch
    // in the dot rows.
    EXPECT_EQ(p.cobalt.hex(), "#2d6ae0");
    EXPECT_EQ(p.orange.hex(), "#ff9f0a");
    EXPECT_EQ(p.emerald.hex(), "#12b886");
    EXPECT_EQ(p.red.hex(), "#ff453a");
}

TEST(DotAppearance, PulseCurve)
{
    struct Row {
        double minimum, half, t, expected;
    };
    // One period is twice half: with minimum 0.15 and half 0.75 the value starts at 1, passes the
    // midpoint 0.575 at 0.375, bottoms at 0.15 at 0.75 and is back to 1 at 1.5; t 3.75 is two and
    // a half periods, so it reads the minimum again.
    const Row rows[] = {
        {0.15, 0.75, 0, 1},        {0.15, 0.75, 0.375, 0.575}, {0.15, 0.75, 0.75, 0.15},
        {0.15, 0.75, 1.125, 0.575}, {0.15, 0.75, 1.5, 1},      {0.15, 0.75, 3.75, 0.15},
        {0.5, 1.0, 0.5, 0.75},     {0.5, 1.0, 1.0, 0.5},       {0.5, 1.0, 2.0, 1},
    };
    for (const auto& row : rows)
        EXPECT_NEAR(pulseOpacity(row.minimum, row.half, row.t), row.expected, 1e-9) << row.t;
    // Eased: slow at the ends, faster in the middle, and never outside [min, 1].
    const double early = 1 - pulseOpacity(0.15, 0.75, 0.075);
    const double middle = pulseOpacity(0.15, 0.75, 0.3375) - pulseOpacity(0.15, 0.75, 0.4125);
    EXPECT_LT(early, middle);
    // Sampling runs past one period, checking the range and the mirror f(t) = f(1.5 - t); for t
    // above 1.5 the mirrored argument is negative, so the curve must also accept negative times.
    for (double t = 0; t < 3; t += 0.01) {
        const double value = pulseOpacity(0.15, 0.75, t);
        EXPECT_GE(value, 0.15 - 1e-12);
        EXPECT_LE(value, 1 + 1e-12);
        EXPECT_NEAR(value, pulseOpacity(0.15, 0.75, 1.5 - t), 1e-9) << "symmetric halves at " << t;
    }
    // A degenerate period never divides by zero.
    EXPECT_EQ(pulseOpacity(0.15, 0, 1), 1);
    // A NaN time likewise gives full opacity rather than NaN.
    EXPECT_EQ(pulseOpacity(0.15, 0.75, NAN), 1);

    // opacityAt combines visibility, pulse and steady opacity: a hidden dot reads 0, a pulsing one
    // follows the curve, and a reduced or steady one keeps its fixed opacity at any time.
    const auto hidden = DotAppearance::forStatus(AppStatus::idle(), false);
    EXPECT_EQ(hidden.opacityAt(0.3), 0);
    EXPECT_NEAR(DotAppearance::forStatus(AppStatus::transcribing(0, 1, "x", 0), false).opacityAt(0.75), 0.15, 1e-12);
    EXPECT_EQ(DotAppearance::forStatus(AppStatus::transcribing(0, 1, "x", 0), true).opacityAt(0.75), 1);
    EXPECT_EQ(DotAppearance::forStatus(AppStatus::windDown(), false).opacityAt(0.75), 0.55);
}

TEST(AppStatus, EqualityComparesOnlyTheCaseAndItsPayload)
{
    EXPECT_EQ(AppStatus::queued(2), AppStatus::queued(2));
    EXPECT_NE(AppStatus::queued(2), AppStatus::queued(3));
    EXPECT_NE(AppStatus::error("a"), AppStatus::error("b"));
    EXPECT_EQ(AppStatus::idle(), AppStatus::idle());
    EXPECT_NE(AppStatus::idle(), AppStatus::preRoll());
    // The start instant is part of the payload: two recordings one second apart are unequal.
    EXPECT_NE(AppStatus::recording(kNow, "call"), AppStatus::recording(kNow + 1s, "call"));
    EXPECT_NE(AppStatus::transcribing(1, 2, "f", 3), AppStatus::transcribing(1, 2, "f", 4));
}

TEST(AppStatus, SpecRoundTrip)
{
    // Every case must survive spec then fromSpec with the same now; recording stores its start as
    // seconds before now, so a different now would shift the start.
    for (const auto& status : everyCase()) {
        const auto spec = status.spec(kNow);
        const auto back = AppStatus::fromSpec(spec, kNow);
        ASSERT_TRUE(back) << spec;
        EXPECT_EQ(*back, status) << spec;
    }
    struct Row {
        const char* spec;
        std::optional<AppStatus> expected;
    };
    // The last field is free text and keeps its colons, so recording:0:a:b names a:b; transcribing
    // is index/total:percent:name; an empty trailing text is allowed but a missing field is not.
    // Case names are case sensitive, bare cases refuse a trailing colon, counted cases need their
    // count, and numbers refuse spaces, NaN, letters and out-of-range values such as 1e300.
    const Row rows[] = {
        {"recording:125.9:call", AppStatus::recording(kNow - 125900ms, "call")},
        {"recording:0:a:b", AppStatus::recording(kNow, "a:b")},
        {"transcribing:2/5:40:Call: 10:00", AppStatus::transcribing(2, 5, "Call: 10:00", 40)},
        {"transcribing:0/1:0:", AppStatus::transcribing(0, 1, "", 0)},
        {"error:a: b", AppStatus::error("a: b")},
        {"error:", AppStatus::error("")},
        {"queued:7", AppStatus::queued(7)},
        {"waitingForMemory", AppStatus::waitingForMemory()},
        {"waitingForService:3", AppStatus::waitingForService(3)},
        {"waitingForService", std::nullopt},
        {"", std::nullopt},
        {"Idle", std::nullopt},
        {"idle:", std::nullopt},
        {"queued", std::nullopt},
        {"queued:x", std::nullopt},
        {"queued:1 ", std::nullopt},
        {"transcribing:1:2:f", std::nullopt},
        {"transcribing:1/2:f", std::nullopt},
        {"transcribing:a/2:3:f", std::nullopt},
        {"recording:nan:call", std::nullopt},
        {"recording:1e300:call", std::nullopt},
        {"recording:abc:call", std::nullopt},
        {"recording:5", std::nullopt},
        {"bogus:1", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AppStatus::fromSpec(row.spec, kNow), row.expected) << row.spec;
    // 125.9 s before now writes back as 125.9, and colons in the name are written unescaped
    // because the name is the last field.
    EXPECT_EQ(AppStatus::recording(kNow - 125900ms, "call").spec(kNow), "recording:125.9:call");
    EXPECT_EQ(AppStatus::transcribing(2, 5, "a:b", 40).spec(kNow), "transcribing:2/5:40:a:b");
}

// The elapsed time is kept to the nanosecond both ways: read through a
// double it came back a nanosecond off, and again on every pass.
TEST(AppStatus, ElapsedTimeReadsBackAsWritten)
{
    // Each spec is parsed, written, then re-parsed three times; the written form must be a fixed
    // point that equals the first parse and writes back the same text.
    const struct {
        std::string spec;
        std::string written;
    } rows[] = {
        {std::string("recording:4430250.9:") + '\0', std::string("recording:4430250.9:") + '\0'},
        {"recording:0.000000001:x", "recording:0.000000001:x"},
        {"recording:3199999999.999999999:x", "recording:3199999999.999999999:x"},
        {"recording:-2.5e-1:x", "recording:-0.25:x"},
        {"recording:1e3:x", "recording:1000:x"},
        {"recording:.5:x", "recording:0.5:x"},
        {"recording:007.10:x", "recording:7.1:x"},
        {"recording:0.0000000005:x", "recording:0.000000001:x"},
    };
    // Exponents and leading dots or zeros come back in plain decimal (1e3 becomes 1000, 007.10
    // becomes 7.1), half a nanosecond becomes 0.000000001, the largest accepted elapsed time is
    // 3199999999.999999999, and a name made of one NUL character survives.
    for (const auto& row : rows) {
        const auto status = AppStatus::fromSpec(row.spec, kNow);
        ASSERT_TRUE(status) << row.spec;
        std::string text = status->spec(kNow);
        EXPECT_EQ(text, row.written);
        for (int pass = 0; pass < 3; ++pass) {
            const auto again = AppStatus::fromSpec(text, kNow);
            ASSERT_TRUE(again) << text;
            EXPECT_EQ(*again, *status) << text;
            EXPECT_EQ(again->spec(kNow), text);
            text = again->spec(kNow);
        }
    }
    // Refused: anything past that bound, a bare exponent, a lone dot or minus, a leading plus, two
    // dots, and infinity.
    for (const char* refused : {"recording:3200000000.000000001:x", "recording:1e:x", "recording:.:x",
                                "recording:+1:x", "recording:1.5.2:x", "recording:inf:x", "recording:-:x"})
        EXPECT_FALSE(AppStatus::fromSpec(refused, kNow)) << refused;
}

// Records each presenter call by name in order and keeps the last dot, tooltip and accessibility
// value, while menu rebuilds and header updates are only counted, so tests can check which effects
// an assignment caused.
struct FakePresenter : TrayPresenter {
    std::vector<std::string> calls;
    DotAppearance lastDot;
    std::string tooltip, accessibility;
    void install() override { calls.push_back("install"); }
    void showDot(const DotAppearance& dot) override
    {
        calls.push_back("dot");
        lastDot = dot;
    }
    void setTooltip(const std::string& text) override
    {
        calls.push_back("tooltip");
        tooltip = text;
    }
    void setAccessibilityValue(const std::string& value) override
    {
        calls.push_back("accessibility");
        accessibility = value;
    }
    int menus = 0;
    int headerUpdates = 0;
    void setMenu(const std::vector<MenuItemSpec>&) override { menus++; }
    void updateHeaderItem(const std::string&) override { headerUpdates++; }
};

// Members are constructed in declaration order, so strings, clock, executor and reduceMotion exist
// before the controller built from them; the lambda reads reduceMotion each time it is called,
// letting a test flip the setting after construction.
class MenuBarControllerTest : public ::testing::Test {
protected:
    AppStrings strings = bundled();
    ManualWallClock clock{kNow};
    ManualExecutor executor;
    bool reduceMotion = false;
    MenuBarController controller{strings, clock, executor, [this] { return reduceMotion; }};
    FakePresenter presenter;
};

TEST_F(MenuBarControllerTest, InitialValuesAndInstall)
{
    EXPECT_EQ(controller.status(), AppStatus::idle());
    EXPECT_EQ(controller.language(), "ru");
    EXPECT_EQ(controller.prompt(), MenuPrompt::none);
    EXPECT_TRUE(controller.recent().empty());
    EXPECT_FALSE(controller.updateVersion());
    EXPECT_FALSE(controller.missingModelEngine());
    EXPECT_EQ(controller.activeModel(), "");
    EXPECT_FALSE(controller.menuIsOpen());
    EXPECT_FALSE(controller.onQuit);
    // Before install nothing is shown; status changes still count afterwards.
    controller.setStatus(AppStatus::queued(1));
    EXPECT_TRUE(presenter.calls.empty());
    controller.install(presenter);
    // install sends the presenter's own install first, then the same three updates a status
    // assignment sends.
    EXPECT_EQ(presenter.calls, (std::vector<std::string>{"install", "dot", "tooltip", "accessibility"}));
    EXPECT_TRUE(presenter.lastDot.visible);
    // The tooltip joins the status line and the language line with a newline; the language line
    // follows the controller's starting language ru, not the English string table.
    EXPECT_EQ(presenter.tooltip, "Ostrel - 1 job queued\nLanguage: Russian");
}

TEST_F(MenuBarControllerTest, AssignmentEffectsInOrder)
{
    controller.install(presenter);
    presenter.calls.clear();
    controller.setStatus(AppStatus::idle()); // the value already held still updates
    EXPECT_EQ(presenter.calls, (std::vector<std::string>{"dot", "tooltip", "accessibility"}));
    EXPECT_EQ(presenter.headerUpdates, 0);
    // menuNeedsUpdate followed by menuWillOpen marks the menu open; from then on each status
    // assignment also updates the header item.
    controller.menuNeedsUpdate();
    controller.menuWillOpen();
    controller.setStatus(AppStatus::preRoll());
    EXPECT_EQ(presenter.headerUpdates, 1) << "the open menu's status parts follow";
    presenter.calls.clear();
    // A language change touches only the tooltip, since the accessibility value carries status and
    // model but no language.
    controller.setLanguage("en");
    EXPECT_EQ(presenter.calls, std::vector<std::string>{"tooltip"});
    presenter.calls.clear();
    controller.setActiveModel("GigaAM v3");
    EXPECT_EQ(presenter.calls, (std::vector<std::string>{"tooltip", "accessibility"}));
    presenter.calls.clear();
    const int menus = presenter.menus;
    // Prompt and recent rows are stored without any presenter call, even while the menu is open.
    controller.setPrompt(MenuPrompt::recordCall);
    controller.setRecent({RecentRow{}});
    EXPECT_TRUE(presenter.calls.empty());
    EXPECT_EQ(presenter.menus, menus) << "prompt and rows wait for the next opening";
    // A missing model and an available update each rebuild the menu at once, one setMenu apiece.
    controller.setMissingModel("gigaam");
    controller.setUpdateAvailable("1.2");
    EXPECT_EQ(presenter.menus, menus + 2);
    // After the menu closes, clearing the missing model resets it while the update version set
    // earlier stays.
    controller.menuDidClose();
    controller.setMissingModel(std::nullopt);
    EXPECT_FALSE(controller.missingModelEngine());
    EXPECT_EQ(controller.updateVersion(), "1.2");
}

TEST_F(MenuBarControllerTest, ReduceMotionIsReadAtEachAssignmentOnly)
{
    controller.install(presenter);
    controller.setStatus(AppStatus::transcribing(0, 1, "x", 0));
    EXPECT_TRUE(presenter.lastDot.pulse);
    // The flag is read only inside setStatus, so the dot already shown keeps its pulse until the
    // next assignment, even one with an equal status.
    reduceMotion = true;
    EXPECT_TRUE(controller.dot().pulse) << "a setting change alone keeps the running pulse";
    controller.setStatus(AppStatus::transcribing(0, 1, "x", 0));
    EXPECT_FALSE(presenter.lastDot.pulse);
    EXPECT_EQ(presenter.lastDot.opacity, 1.0);
    // windDown after recording keeps orange and lowers the opacity; back to 1.0.
    controller.setStatus(AppStatus::recording(kNow, "call"));
    controller.setStatus(AppStatus::windDown());
    EXPECT_EQ(presenter.lastDot.opacity, 0.55);
    controller.setStatus(AppStatus::recording(kNow, "call"));
    EXPECT_EQ(presenter.lastDot.opacity, 1.0);
    EXPECT_EQ(presenter.lastDot.color, Palette::shared().orange);
}

TEST_F(MenuBarControllerTest, StatusTexts)
{
    struct Row {
        AppStatus status;
        const char* statusText;
        const char* tooltipText;
    };
    // 125.9 s shows as 2:05 with seconds truncated; the "n of m" part is dropped when the total is
    // 1 or 0; the tooltip form is shorter for recording, transcribing and error and equals the
    // status text otherwise; waitingForService picks singular or plural by count.
    const Row rows[] = {
        {AppStatus::recording(kNow - 125900ms, "call"), "Recording 2:05 - call", "Recording call"},
        {AppStatus::transcribing(2, 5, "Call 10:00", 40), "Transcribing 2 of 5: Call 10:00 (40%)", "Transcribing 40%"},
        {AppStatus::transcribing(1, 1, "Call", 7), "Transcribing Call (7%)", "Transcribing 7%"},
        {AppStatus::transcribing(0, 0, "Call", 7), "Transcribing Call (7%)", "Transcribing 7%"},
        {AppStatus::queued(3), "3 jobs queued", "3 jobs queued"},
        {AppStatus::error("Disk full"), "Error: Disk full", "Error"},
        {AppStatus::idle(), "Ready", "Ready"},
        {AppStatus::preRoll(), "Call detected", "Call detected"},
        {AppStatus::windDown(), "Call ended - recording paused", "Call ended - recording paused"},
        {AppStatus::waitingForMemory(), "Waiting for free memory", "Waiting for free memory"},
        {AppStatus::waitingForService(1), "1 session waits for the transcription service",
         "1 session waits for the transcription service"},
        {AppStatus::waitingForService(3), "3 sessions wait for the transcription service",
         "3 sessions wait for the transcription service"},
    };
    for (const auto& row : rows) {
        controller.setStatus(row.status);
        EXPECT_EQ(controller.statusText(), row.statusText);
        EXPECT_EQ(controller.tooltipStatusText(), row.tooltipText);
    }
}

TEST_F(MenuBarControllerTest, RecordingTimeAdvancesWithTheClock)
{
    controller.setStatus(AppStatus::recording(kNow, "call"));
    EXPECT_EQ(controller.statusText(), "Recording 0:00 - call");
    // Seconds are truncated, so 59.999 s still reads 0:59 and one more millisecond reads 1:00.
    clock.advance(59999ms);
    EXPECT_EQ(controller.statusText(), "Recording 0:59 - call");
    clock.advance(1ms);
    EXPECT_EQ(controller.statusText(), "Recording 1:00 - call");
    // Minutes do not roll into hours: 61 minutes read 61:00.
    clock.advance(3600s);
    EXPECT_EQ(controller.statusText(), "Recording 61:00 - call");
    clock.set(kNow - 5s); // a clock set back never shows negative time
    EXPECT_EQ(controller.statusText(), "Recording 0:00 - call");
}

TEST_F(MenuBarControllerTest, LanguageLineAndAccessibility)
{
    struct Row {
        const char* language;
        const char* model;
        const char* tooltip;
        const char* accessibility;
    };
    // Only ru and en name a language; auto, an unknown code such as de, and the empty string all
    // read automatic. A non-empty model is appended with " - " in the tooltip and ", " in the
    // accessibility value; an empty one adds nothing.
    const Row rows[] = {
        {"ru", "", "Ostrel - Ready\nLanguage: Russian", "Ready"},
        {"en", "Whisper", "Ostrel - Ready\nLanguage: English - Whisper", "Ready, Whisper"},
        {"auto", "", "Ostrel - Ready\nLanguage: automatic", "Ready"},
        {"de", "GigaAM v3", "Ostrel - Ready\nLanguage: automatic - GigaAM v3", "Ready, GigaAM v3"},
        {"", "", "Ostrel - Ready\nLanguage: automatic", "Ready"},
    };
    controller.install(presenter);
    for (const auto& row : rows) {
        controller.setLanguage(row.language);
        controller.setActiveModel(row.model);
        EXPECT_EQ(presenter.tooltip, row.tooltip) << row.language;
        EXPECT_EQ(presenter.accessibility, row.accessibility) << row.language;
    }
}

TEST(MenuBarControllerRussian, TextsComeFromTheRussianTable)
{
    const AppStrings strings = bundled("ru");
    ManualWallClock clock{kNow};
    ManualExecutor executor;
    // Built without a reduce-motion reader, using the constructor's shorter form.
    MenuBarController controller(strings, clock, executor);
    controller.setStatus(AppStatus::queued(21));
    // 21 takes the same singular form in Russian as 1 does.
    EXPECT_EQ(controller.statusText(), "21 задача в очереди");
    EXPECT_EQ(controller.tooltip(), "Ostrel - 21 задача в очереди\nЯзык: Русский");
    // 1, 3 and 5 pick the three Russian plural forms of the waiting-for-service text.
    for (const auto& [count, text] : std::vector<std::pair<std::int64_t, std::string>>{
             {1, "1 сессия ждёт службу расшифровки"},
             {3, "3 сессии ждут службу расшифровки"},
             {5, "5 сессий ждут службу расшифровки"}}) {
        controller.setStatus(AppStatus::waitingForService(count));
        EXPECT_EQ(controller.statusText(), text);
    }
}

TEST(MenuPrompt, NamesRoundTrip)
{
    // Each prompt name must parse back to the same prompt; names are case sensitive, so RecordCall
    // is refused.
    for (const auto prompt :
         {MenuPrompt::none, MenuPrompt::recordCall, MenuPrompt::stopRecording, MenuPrompt::grantPermissions})
        EXPECT_EQ(menuPromptFromName(menuPromptName(prompt)), prompt);
    EXPECT_FALSE(menuPromptFromName("RecordCall"));
}

} // namespace
