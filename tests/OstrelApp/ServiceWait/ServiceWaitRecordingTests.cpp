// The real program on the sound rig (tests/Support/pulse-rig, Xvfb, fake
// tray host, notification server and logind) while sessions wait for a
// transcription service that cannot be started: the recording key and the
// status window's menu start a recording, and stop it, without touching the
// waiting sessions, in English and in Russian.
#include "Support/AppRig.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TestPaths.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ostrel::test::eventually;
using ostrel::test::run;
using Status = ostrel::SessionMeta::Transcript::Status;

struct Texts {
    const char* language;
    std::string waitingTwo; // the status row with two sessions waiting
    std::string recording;  // how the status row of a recording begins
    std::string cancel;
};

const Texts kTexts[] = {
    {"en", "2 sessions wait for the transcription service", "Recording ", "Cancel Transcription"},
    {"ru", "2 сессии ждут службу расшифровки", "Запись ", "Отменить расшифровку"},
};

class ServiceWaitRecording : public ostrel::test::AppRigTest, public ::testing::WithParamInterface<Texts> {
protected:
    void SetUp() override
    {
        makeRig(std::nullopt); // no service can be started
        if (!rig)
            return;
        rig->environment().set("LANGUAGE", GetParam().language);
        rig->prepare("{\"minCallDurationSeconds\":0}", 30);
        for (const char* name : {"05.03.2024-14.30-call", "05.03.2024-15.30-call"}) {
            const fs::path folder = rig->environment().home() / "Documents/Ostrel" / name;
            fs::create_directories(folder);
            ostrel::SessionMetaFile::write(folder, ostrel::test::pendingMeta());
            ostrel::test::writeFile(folder / "source.m4a", "audio");
            waiting.push_back(folder);
        }
        rig->start();
    }

    bool recording() { return rig->statusRow().rfind(GetParam().recording, 0) == 0; }
    // The sessions that waited still wait, untouched by the recording action.
    void stillWaiting()
    {
        for (const auto& folder : waiting)
            EXPECT_EQ(ostrel::SessionMetaFile::read(folder).transcript.status, Status::pending) << folder;
        EXPECT_FALSE(rig->logged("context action -> cancel transcription"));
    }
    // Stops the recording with the key; the status counts the waiting sessions again.
    void stopWithTheKey()
    {
        ASSERT_EQ(run("xdotool key super+shift+l").status, 0);
        ASSERT_TRUE(eventually([&] { return !recording() && !rig->statusRow().empty(); }, rig->app()))
            << rig->statusRow();
    }

    std::vector<fs::path> waiting;
};

TEST_P(ServiceWaitRecording, TheRecordingKeyAndTheStatusWindowsMenuRecordWhileSessionsWait)
{
    if (!rig)
        return;
    const Texts& texts = GetParam();
    ASSERT_TRUE(eventually([&] { return rig->statusRow() == texts.waitingTwo; }, rig->app())) << rig->statusRow();

    ASSERT_EQ(run("xdotool key super+shift+l").status, 0);
    ASSERT_TRUE(eventually([&] { return recording(); }, rig->app())) << rig->statusRow();
    stillWaiting();
    stopWithTheKey();
    stillWaiting();

    // The status window (a left click on the item), its Menu button, then
    // its first item: the recording action.
    ASSERT_EQ(run(ostrel::test::desktop::trayHost + " activate").status, 0);
    std::vector<std::string> window;
    ASSERT_TRUE(eventually([&] {
        window = ostrel::test::desktop::shownWindows("^Ostrel$");
        return window.size() == 1;
    }, rig->app()));
    const auto shown = [&] {
        return run("xdotool search --onlyvisible --pid " + std::to_string(rig->app().pid())).out;
    };
    const std::string before = shown();
    ASSERT_EQ(run("xdotool windowfocus --sync " + window.front() + " key space").status, 0);
    ASSERT_TRUE(eventually([&] { return shown().size() > before.size(); }, rig->app())) << "no menu popped up";
    ASSERT_EQ(run("xdotool key Down Return").status, 0);
    ASSERT_TRUE(eventually([&] { return recording(); }, rig->app())) << rig->statusRow();
    stillWaiting();
    stopWithTheKey();
    stillWaiting();
    EXPECT_TRUE(rig->menuHas(texts.cancel)) << "the sessions still wait, and can be cancelled";
}

INSTANTIATE_TEST_SUITE_P(Languages, ServiceWaitRecording, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.language); });

} // namespace
