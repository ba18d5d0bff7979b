// Banners over a fake server: gating, fresh ids, the answer routing with the
// in-memory folder and engine, the permission table, the menu fallback and
// withdrawn call prompts.
#include "OstrelApp/AppNotificationFallback.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/NotificationBackend.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Stands in for the notification server. Status and caps are read back on every query,
// requestAuthorization switches status to authorized only when startSucceeds is set, and post
// hands out ids and answers at once, before returning.
struct FakeBackend : NotificationBackend {
    NotificationAuthorization status = NotificationAuthorization::authorized;
    std::set<std::string> caps{"body", "actions"};
    bool startSucceeds = true;
    int requests = 0;
    int settingsOpened = 0;
    std::uint32_t nextId = 1;
    // Every request in post order, paired with the id it got. The case tables rely on the i-th
    // post of a test landing at posted[i].
    std::vector<std::pair<std::uint32_t, NotificationRequest>> posted;
    std::vector<std::uint32_t> closed;

    NotificationAuthorization authorizationStatus() override { return status; }
    std::set<std::string> capabilities() override { return caps; }
    bool requestAuthorization() override
    {
        ++requests;
        if (startSucceeds)
            status = NotificationAuthorization::authorized;
        return startSucceeds;
    }
    bool openSystemSettings() override
    {
        ++settingsOpened;
        return true;
    }
    void post(const NotificationRequest& request, PostDone done) override
    {
        // Post-increment gives the first banner id 1 and the next id 2, so two identical requests
        // still get different ids.
        const auto id = nextId++;
        posted.emplace_back(id, request);
        // The answer arrives inside post itself, which is what lets lastId read the id straight
        // after a post call. LateBackend below overrides this to hold the answer back.
        done(id);
    }
    void close(std::uint32_t id) override { closed.push_back(id); }

    // Action keys of the i-th posted request, in the order the request lists them, compared
    // against the case tables' key vectors.
    std::vector<std::string> keys(std::size_t i) const
    {
        std::vector<std::string> out;
        for (const auto& a : posted.at(i).second.actions)
            out.push_back(a.key);
        return out;
    }
};

// Only flashButton records anything. The fallback tests check the value passed per prompt and that
// nothing is recorded when install was never called.
struct FlashPresenter : TrayPresenter {
    void install() override { }
    void showDot(const DotAppearance&) override { }
    void setTooltip(const std::string&) override { }
    void setAccessibilityValue(const std::string&) override { }
    void flashButton(double from) override { flashes.push_back(from); }
    std::vector<double> flashes;
};

class NotificationsTest : public ::testing::Test {
protected:
    // Categories are registered before the first refresh. The refresh reads the fake's authorized
    // status, so posts in each test pass the gate unless a test changes status and refreshes. Each
    // callback appends its name plus its argument, so the routing checks compare plain string
    // vectors.
    void SetUp() override
    {
        notifications.registerCategories();
        notifications.refreshAuthorization();
        notifications.onRecord = [this] { calls.push_back("onRecord"); };
        notifications.onSkip = [this] { calls.push_back("onSkip"); };
        notifications.onStop = [this] { calls.push_back("onStop"); };
        notifications.onContinue = [this] { calls.push_back("onContinue"); };
        notifications.onOpenTranscript = [this](const auto& f) { calls.push_back("onOpenTranscript " + f.string()); };
        notifications.onRevealTranscript = [this](const auto& f) { calls.push_back("onRevealTranscript " + f.string()); };
        notifications.onMissingModelTapped = [this](const auto& e) { calls.push_back("onMissingModelTapped " + e); };
    }

    // Id of the most recent post; valid only because FakeBackend answers post synchronously.
    std::uint32_t lastId() const { return backend.posted.back().first; }

    AppStrings strings = AppStrings::loadBundled("en");
    FakeBackend backend;
    // Declared after strings and backend, so it is built from both and destroyed before them.
    Notifications notifications{strings, backend};
    std::vector<std::string> calls;
};

TEST_F(NotificationsTest, PostsAreGatedByTheLastRefresh)
{
    // Changing the server's status alone does not block posting; the gate uses the flag from the
    // last refresh.
    backend.status = NotificationAuthorization::denied;
    // Still granted until the next refresh.
    notifications.postRecordingSaved();
    EXPECT_EQ(backend.posted.size(), 1u);
    notifications.refreshAuthorization();
    // Seeded with a value so the check below shows the callback ran and reported no id, rather
    // than never running at all.
    std::optional<std::uint32_t> answered = 99;
    notifications.postRecordingSaved([&](auto id) { answered = id; });
    EXPECT_EQ(backend.posted.size(), 1u);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(notifications.authorizationGranted());
}

// The server's coming and going is told to each observer once the flag has
// been read again: a server that starts later takes banners, one that goes
// leaves the call prompts to the menu.
TEST_F(NotificationsTest, AServerComingOrGoingRefreshesTheFlagThenTellsTheObservers)
{
    std::vector<bool> heard;
    // This observer records the flag as it stands when called, which shows the flag is re-read
    // before observers hear of the change.
    auto first = notifications.observeService([&] { heard.push_back(notifications.authorizationGranted()); });
    int second = 0;
    auto other = notifications.observeService([&] { ++second; });

    backend.status = NotificationAuthorization::denied;
    // Notifications set this handler on the backend; calling it simulates the server going away
    // (denied) and then coming back (authorized).
    ASSERT_TRUE(backend.onServiceChanged);
    backend.onServiceChanged();
    backend.status = NotificationAuthorization::authorized;
    backend.onServiceChanged();
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    EXPECT_EQ(second, 2);
    // The last change reported authorized, so this post gets through.
    notifications.postRecordingSaved();
    EXPECT_EQ(backend.posted.size(), 1u);

    // Resetting the returned handle ends that subscription while first stays live, so heard grows
    // to three and second stays at two.
    other.reset();
    backend.onServiceChanged();
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(second, 2) << "an ended subscription is not called";
}

TEST_F(NotificationsTest, NothingBeforeTheFirstRefresh)
{
    // This instance is never refreshed, so although the backend reports authorized nothing is
    // posted: the flag starts out not granted.
    Notifications fresh(strings, backend);
    fresh.registerCategories();
    fresh.postCallDetected();
    EXPECT_TRUE(backend.posted.empty());
}

TEST_F(NotificationsTest, IdenticalPostsGetFreshIds)
{
    notifications.postCallDetected();
    notifications.postCallDetected();
    ASSERT_EQ(backend.posted.size(), 2u);
    EXPECT_NE(backend.posted[0].first, backend.posted[1].first);
    // shownCount counts banners posted and not yet closed; ClosedBannersAnswerNothing shows a
    // close bringing it back to zero.
    EXPECT_EQ(notifications.shownCount(), 2u);
}

TEST_F(NotificationsTest, BannersCarryTheirCategoryActionsAndLevel)
{
    // Each case pairs a post call with the expected title, body, category, action keys and
    // interruption level. Some texts are literals that pin the English wording, others are looked
    // up so only the key is checked.
    struct Case {
        std::function<void()> post;
        std::string title, body, category;
        std::vector<std::string> keys;
        InterruptionLevel level;
    };
    const std::vector<Case> cases = {
        {[&] { notifications.postCallDetected(); }, "Call detected", "Record this call?", "call_detected",
         {"record", "skip"}, InterruptionLevel::timeSensitive},
        {[&] { notifications.postCallEnded(); }, "Call detected", strings.text("notif.callEnded.body"), "call_ended",
         {"stop", "continue"}, InterruptionLevel::timeSensitive},
        {[&] { notifications.postSystemAudioSilent(); }, strings.text("notif.systemSilent.title"),
         strings.text("notif.systemSilent.body"), "transcript_error", {}, InterruptionLevel::active},
        {[&] { notifications.postRecordingConsentReminder(); }, strings.text("notif.consentReminder.title"),
         strings.text("notif.consentReminder.body"), "transcript_error", {}, InterruptionLevel::active},
        {[&] { notifications.postRecordingError("disk full"); }, strings.text("notif.recordingError.title"),
         "disk full", "transcript_error", {}, InterruptionLevel::active},
        {[&] { notifications.postMemoryWait(); }, strings.text("notif.memoryWait.title"),
         strings.text("notif.memoryWait.body"), "transcript_error", {}, InterruptionLevel::active},
        {[&] { notifications.postTranscriptError("no model", "gigaam"); }, strings.text("notif.transcriptError.title"),
         "no model", "transcript_error", {"default"}, InterruptionLevel::active},
        {[&] { notifications.postTranscriptError("broken", std::nullopt); }, strings.text("notif.transcriptError.title"),
         "broken", "transcript_error", {}, InterruptionLevel::active},
        {[&] { notifications.postTranscriptReady("/lib/s1", "Call", "10:05", "3 minutes", 2); }, "Transcript ready",
         "Call at 10:05, 3 minutes, 2 speakers", "transcript_ready", {"open_transcript", "reveal"},
         InterruptionLevel::active},
        {[&] { notifications.postTranscriptInterrupted(); }, "Transcription interrupted",
         strings.text("notif.transcriptInterrupted.body"), "transcript_error", {}, InterruptionLevel::active},
    };
    // The ASSERT stops the loop if a post went missing, since every later index would be off by
    // one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].category + " " + cases[i].body);
        cases[i].post();
        ASSERT_EQ(backend.posted.size(), i + 1);
        const auto& r = backend.posted.back().second;
        EXPECT_EQ(r.title, cases[i].title);
        EXPECT_EQ(r.body, cases[i].body);
        EXPECT_EQ(r.category, cases[i].category);
        EXPECT_EQ(backend.keys(i), cases[i].keys);
        EXPECT_EQ(r.level, cases[i].level);
    }
    // Titles are looked up when the categories are registered; the banner
    // click has no title.
    EXPECT_EQ(backend.posted[0].second.actions[0].title, "Record");
    // posted[6] is the transcript error that names an engine; only that variant offers a default
    // action, with an empty title, while the one with nullopt offers none.
    EXPECT_EQ(backend.posted[6].second.actions[0], (NotificationAction{"default", ""}));
}

// One interruption banner speaks for every job the service held, recordings
// and imported files alike: in either language it names a session, never a
// recording.
TEST_F(NotificationsTest, TheInterruptionBannerNamesASessionNotARecording)
{
    struct Row {
        const char* language;
        std::string session, recording;
    };
    // The Russian entries are word stems, so any case ending of those words still matches.
    const Row rows[] = {{"en", "session", "recording"}, {"ru", "сесси", "запис"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        // The language is switched on the strings object the notifications already hold, so the
        // next banner picks it up without rebuilding anything.
        strings.setLanguage(row.language);
        notifications.postTranscriptInterrupted();
        const std::string body = backend.posted.back().second.body;
        EXPECT_NE(body.find(row.session), std::string::npos) << body;
        EXPECT_EQ(body.find(row.recording), std::string::npos) << body;
    }
}

TEST_F(NotificationsTest, FolderStaysOffTheRequest)
{
    // The folder is needed only for routing the answer; the loop checks that its last component
    // appears in no text field of the request.
    notifications.postTranscriptReady("/home/u/Ostrel/secret-call", "Call", "10:05", "3 minutes", 2);
    const auto& r = backend.posted.back().second;
    for (const auto& text : {r.title, r.body, r.category})
        EXPECT_EQ(text.find("secret-call"), std::string::npos) << text;
}

TEST_F(NotificationsTest, RoutingTable)
{
    notifications.postCallDetected();
    const auto call = lastId();
    notifications.postCallEnded();
    const auto ended = lastId();
    notifications.postTranscriptReady("/lib/s1", "Call", "10:05", "3 minutes", 2);
    const auto ready = lastId();
    notifications.postTranscriptError("no model", "gigaam");
    const auto missing = lastId();
    notifications.postTranscriptError("broken", std::nullopt);
    const auto plain = lastId();

    struct Case {
        std::uint32_t id;
        std::string action;
        std::vector<std::string> expected;
    };
    // Ids are captured right after each post. Each case fires the backend's action handler with an
    // id and a key and compares the callbacks that ran.
    const std::vector<Case> cases = {
        {call, "record", {"onRecord"}},
        {call, "skip", {"onSkip"}},
        {ended, "stop", {"onStop"}},
        {ended, "continue", {"onContinue"}},
        {ready, "open_transcript", {"onOpenTranscript /lib/s1"}},
        {ready, "reveal", {"onRevealTranscript /lib/s1"}},
        {missing, "default", {"onMissingModelTapped gigaam"}},
        // A click on the body of other banners only raises the application.
        {ready, "default", {}},
        {plain, "default", {}},
        {call, "default", {}},
        // A key the banner did not offer.
        {plain, "record", {}},
        {call, "stop", {}},
        {ready, "unknown", {}},
        // An id this object never posted.
        {999, "record", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.action);
        // Cleared per case so each expected vector covers only that one action.
        calls.clear();
        backend.onAction(c.id, c.action);
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(NotificationsTest, ClosedBannersAnswerNothing)
{
    notifications.postCallDetected();
    const auto id = lastId();
    // A close reported by the server drops the id from routing and from shownCount.
    backend.onClosed(id);
    backend.onAction(id, "record");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(notifications.shownCount(), 0u);
}

TEST_F(NotificationsTest, UnsetCallbacksAreSkipped)
{
    // The banner still offers record, but the callback is null, so the action is skipped rather
    // than called.
    notifications.onRecord = nullptr;
    notifications.postCallDetected();
    backend.onAction(lastId(), "record");
    EXPECT_TRUE(calls.empty());
}

TEST_F(NotificationsTest, WithdrawClosesOnlyThatCategory)
{
    notifications.postCallDetected();
    const auto a = lastId();
    notifications.postCallDetected();
    const auto b = lastId();
    notifications.postCallEnded();
    const auto ended = lastId();
    notifications.postRecordingSaved();

    // Both open call_detected banners are closed in post order and forgotten, so a later action on
    // either does nothing. None of the open banners is a transcript_error, so the second withdraw
    // closes nothing.
    notifications.withdrawCallPrompt("call_detected");
    EXPECT_EQ(backend.closed, (std::vector<std::uint32_t>{a, b}));
    backend.onAction(a, "record");
    EXPECT_TRUE(calls.empty());
    notifications.withdrawCallPrompt("transcript_error");
    EXPECT_EQ(backend.closed.size(), 2u);
    backend.onAction(ended, "stop");
    EXPECT_EQ(calls, (std::vector<std::string>{"onStop"}));
}

TEST_F(NotificationsTest, EnableOrOpenSettingsTable)
{
    // Starting status, whether the permission request succeeds, the expected return value, the
    // flag afterwards, the number of permission requests and the number of times settings were
    // opened. In the authorized row the flag ends granted even though n was never refreshed.
    struct Case {
        NotificationAuthorization status;
        bool startSucceeds;
        bool result;
        bool granted;
        int requests;
        int settings;
    };
    const std::vector<Case> cases = {
        {NotificationAuthorization::notDetermined, true, true, true, 1, 0},
        {NotificationAuthorization::notDetermined, false, true, false, 1, 0},
        {NotificationAuthorization::denied, true, false, false, 0, 1},
        {NotificationAuthorization::authorized, true, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(notificationAuthorizationName(c.status)) + (c.startSucceeds ? " start" : " refuse"));
        // A fresh backend and Notifications per row, so the counters and the flag start clean.
        FakeBackend b;
        b.status = c.status;
        b.startSucceeds = c.startSucceeds;
        Notifications n(strings, b);
        EXPECT_EQ(n.enableOrOpenSettings(), c.result);
        EXPECT_EQ(n.authorizationGranted(), c.granted);
        EXPECT_EQ(b.requests, c.requests);
        EXPECT_EQ(b.settingsOpened, c.settings);
    }
}

TEST_F(NotificationsTest, StatusQueriesReadAfreshWithoutChangingTheFlag)
{
    // The two status queries read the backend directly and see notDetermined, while
    // authorizationGranted keeps the value from SetUp's refresh.
    backend.status = NotificationAuthorization::notDetermined;
    EXPECT_EQ(notifications.currentAuthorizationStatus(), NotificationAuthorization::notDetermined);
    EXPECT_FALSE(notifications.isAuthorized());
    EXPECT_TRUE(notifications.authorizationGranted());
}

TEST_F(NotificationsTest, AnswersAfterDestructionAreDropped)
{
    // Keeps the done callback instead of answering, so the answer can be delivered after the
    // Notifications that posted it is gone.
    struct LateBackend : FakeBackend {
        PostDone pending;
        void post(const NotificationRequest&, PostDone done) override { pending = std::move(done); }
    } late;
    std::optional<std::uint32_t> seen;
    {
        Notifications n(strings, late);
        n.refreshAuthorization();
        n.postCallDetected([&](auto id) { seen = id; });
    }
    ASSERT_TRUE(late.pending);
    // The stored callback still reaches the test's lambda with id 7, but the destroyed object has
    // cleared the backend's action handler, so no routing is left pointing at it.
    late.pending(7);
    EXPECT_EQ(seen, 7u);
    EXPECT_FALSE(late.onAction);
}

class FallbackTest : public NotificationsTest {
protected:
    // A fixed clock keeps the menu's timing independent of the real time.
    ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    ManualExecutor executor;
    MenuBarController menu{strings, clock, executor};
    FlashPresenter presenter;
    // Declared after notifications and menu, so it is built from both and destroyed first.
    AppNotificationFallback fallback{notifications, menu};
};

TEST_F(FallbackTest, BannerWhenTheServerShowsButtons)
{
    menu.install(presenter);
    // SetUp left the flag granted and the caps include "actions", so both prompts go out as
    // banners and return true, and the menu prompt stays none.
    EXPECT_TRUE(fallback.callDetected());
    EXPECT_TRUE(fallback.callEnded());
    EXPECT_EQ(backend.posted.size(), 2u);
    EXPECT_EQ(menu.prompt(), MenuPrompt::none);
    EXPECT_TRUE(presenter.flashes.empty());
}

TEST_F(FallbackTest, MenuPromptAndFlashOtherwise)
{
    menu.install(presenter);
    struct Case {
        NotificationAuthorization status;
        std::set<std::string> caps;
    };
    // Three ways to miss the banner path: denied, notDetermined with no caps, and authorized with
    // caps lacking "actions". Each falls back to a menu prompt plus one flash per prompt.
    for (const auto& c : {Case{NotificationAuthorization::denied, {"body", "actions"}},
                          Case{NotificationAuthorization::notDetermined, {}},
                          Case{NotificationAuthorization::authorized, {"body", "body-markup"}}}) {
        SCOPED_TRACE(std::string(notificationAuthorizationName(c.status)));
        backend.status = c.status;
        backend.caps = c.caps;
        // Refreshed after the change so the gate sees the new status.
        notifications.refreshAuthorization();
        presenter.flashes.clear();
        EXPECT_FALSE(fallback.callDetected());
        EXPECT_EQ(menu.prompt(), MenuPrompt::recordCall);
        EXPECT_FALSE(fallback.callEnded());
        EXPECT_EQ(menu.prompt(), MenuPrompt::stopRecording);
        // One flash of 0.3 per prompt. The clear at the top of the loop keeps each row's count at
        // two.
        EXPECT_EQ(presenter.flashes, (std::vector<double>{0.3, 0.3}));
    }
    EXPECT_TRUE(backend.posted.empty());
    // Other banners still go to a server without buttons.
    notifications.postRecordingSaved();
    // The last row left the flag granted with no "actions" cap, which still lets a banner without
    // buttons through.
    EXPECT_EQ(backend.posted.size(), 1u);
}

TEST_F(FallbackTest, NoFlashBeforeTheStatusItemExists)
{
    // menu.install is never called here, so the prompt is still set but no flash is recorded.
    backend.status = NotificationAuthorization::denied;
    notifications.refreshAuthorization();
    EXPECT_FALSE(fallback.callDetected());
    EXPECT_EQ(menu.prompt(), MenuPrompt::recordCall);
    EXPECT_TRUE(presenter.flashes.empty());
}

TEST(MarkupEscaped, EscapesTheThreeMarkupCharacters)
{
    EXPECT_EQ(markupEscaped("a<b & c>d"), "a&lt;b &amp; c&gt;d");
    // Every & is escaped, even one that already starts an entity, so escaping twice does not give
    // the same text. Non-ASCII letters and % pass through unchanged.
    EXPECT_EQ(markupEscaped("&amp;"), "&amp;amp;");
    EXPECT_EQ(markupEscaped("Моя папка 100%"), "Моя папка 100%");
}

} // namespace
