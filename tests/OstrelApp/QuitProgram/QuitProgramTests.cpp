// Ostrel on Xvfb and a private session bus over a library of 1,500 sessions
// on a slow disk: the slow-disk shim is preloaded, so every open below the
// library waits (50 ms: twenty reads a second) and the launch's library walks
// take minutes. A termination signal at any point of the launch ends the
// program promptly, before the walks' reads are done, and a file that a
// second launch hands over while the first quits is imported: the second
// launch takes the name and imports it. The waits' bound only guards against
// a hang.
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ostrel::test::Child;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::run;

const std::string kApp = ostrel::test::desktop::app;
constexpr int kSessions = 1500;

// The process number owning com.vendrix.Ostrel, or -1.
long ownerPid()
{
    const auto reply = run("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                           "org.freedesktop.DBus.GetConnectionUnixProcessID string:com.vendrix.Ostrel");
    const auto at = reply.out.find("uint32 ");
    return reply.status != 0 || at == std::string::npos ? -1 : std::stol(reply.out.substr(at + 7));
}

class QuitProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setMessagesLocale("en_US.UTF-8");
        ostrel::test::useStubService(env);
        ostrel::test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
        ostrel::test::desktop::skipOnboarding();
        // Transcribed sessions: the walks read each one's meta.json and send
        // none. One written as the application does, its copies plainly.
        auto meta = ostrel::test::pendingMeta();
        meta.transcript.status = ostrel::SessionMeta::Transcript::Status::ready;
        const fs::path written = library / "Session 0";
        fs::create_directories(written);
        ostrel::SessionMetaFile::write(written, meta);
        const std::string bytes = readFile(written / "meta.json");
        for (int i = 1; i < kSessions; ++i)
            ostrel::test::writeFile(library / ("Session " + std::to_string(i)) / "meta.json", bytes);
    }
    void TearDown() override { ostrel::test::stopStubService(env); }

    // Ostrel with these arguments, each of its opens below the library
    // taking `delay` (50 ms: twenty reads a second).
    std::vector<std::string> slowly(const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds delay = 50ms) const
    {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "LD_PRELOAD=" + std::string(OSTREL_SLOW_DISK),
                                         "SLOW_DISK_ROOT=" + library.string(),
                                         "SLOW_DISK_DELAY_MS=" + std::to_string(delay.count()),
                                         "SLOW_DISK_COUNT=" + (dir / "slow-opens").string(),
                                         kApp};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
    // How many opens below the library have begun so far.
    long slowOpens() const
    {
        const std::string text = fs::exists(dir / "slow-opens") ? readFile(dir / "slow-opens") : std::string();
        return text.empty() ? 0 : std::stol(text);
    }
    // Starts the first instance and waits until it owns the name.
    Child& startFirst(std::chrono::milliseconds delay = 50ms)
    {
        first.emplace(slowly({}, delay), (dir / "first.out").string());
        EXPECT_TRUE(eventually([&] { return ownerPid() == first->pid(); }, *first)) << "the name was not taken";
        return *first;
    }
    std::string log() const { return ostrel::test::desktop::programLog(env.home()); }
    // The imported sessions: folders beside the written ones holding their audio.
    std::vector<fs::path> imported() const
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(library, error), end; !error && it != end; it.increment(error)) {
            if (!it->path().filename().string().starts_with("Session ") && fs::exists(it->path() / "meta.json")
                && fs::is_regular_file(it->path() / "source.wav"))
                found.push_back(it->path());
        }
        return found;
    }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    const fs::path library = env.home() / "Documents/Ostrel";
    std::optional<Child> first;
};

// A quit at these points of the launch: by the number of slow opens seen
// before the signal (0: as soon as the name is taken).
struct QuitPoint {
    const char* name;
    long opensBefore;
    friend void PrintTo(const QuitPoint& point, std::ostream* out) { *out << point.name; }
};

class QuitDuringTheLaunch : public QuitProgram, public ::testing::WithParamInterface<QuitPoint> {};

TEST_P(QuitDuringTheLaunch, EndsPromptly)
{
    Child& app = startFirst();
    ASSERT_TRUE(eventually([&] { return slowOpens() >= GetParam().opensBefore; }, app))
        << "the library walks did not begin; log:\n" << log();
    app.signal(SIGTERM);
    const auto status = app.wait();
    ASSERT_TRUE(status.has_value()) << "still running " << ostrel::test::patience().count() << " s after SIGTERM, "
                                    << slowOpens() << " slow opens; log:\n" << log();
    EXPECT_EQ(*status, 0);
    // A walk reads every session's meta.json; the disk, not the CPU, paces
    // it, so it goes on at twenty reads a second however busy the machine.
    EXPECT_LT(slowOpens(), kSessions) << "the quit waited for the library walks";
    EXPECT_EQ(ownerPid(), -1) << "the name is freed";
}

INSTANTIATE_TEST_SUITE_P(QuitProgram, QuitDuringTheLaunch,
                         ::testing::Values(QuitPoint{"AsSoonAsItRuns", 0}, QuitPoint{"DuringTheLibraryWalks", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file manager opens a file with Ostrel just as the running one quits:
// here its disk stalls (each read takes 3 s), so the quit waits for the read
// in progress and the file arrives while it does. The new launch waits for
// the old one to let the name go, takes it and imports the file itself (its
// own reads at full speed, so the import does not wait on the stall).
TEST_F(QuitProgram, AFileHandedOverWhileTheInstanceQuitsIsImported)
{
    const fs::path audio = dir / "Handed Over.wav";
    ostrel::test::writeFile(audio, "not really audio");
    Child& app = startFirst(3s);
    ASSERT_TRUE(eventually([&] { return slowOpens() >= 2; }, app)) << "the library walks did not begin";
    // Right as a read begins, so the quit has most of it still to wait for.
    const long before = slowOpens();
    ASSERT_TRUE(eventually([&] { return slowOpens() > before; }, app));

    app.signal(SIGTERM);
    Child second(std::vector<std::string>{kApp, audio.string()}, (dir / "second.out").string());
    // The walks' reads of three seconds each would take over an hour.
    EXPECT_TRUE(app.wait().has_value()) << "the first instance still runs; log:\n" << log();
    EXPECT_TRUE(eventually([&] { return ownerPid() == second.pid(); }, second))
        << "the second launch did not take the name; log:\n" << log();
    ASSERT_TRUE(eventually([&] { return imported().size() == 1; }, second)) << "not imported; log:\n" << log();

    const auto meta = nlohmann::json::parse(readFile(imported().front() / "meta.json"));
    EXPECT_EQ(meta["kind"], "dropped");
    EXPECT_EQ(meta["source"]["original_filename"], "Handed Over.wav");
    EXPECT_EQ(readFile(imported().front() / "source.wav"), "not really audio");

    second.signal(SIGTERM);
    const auto status = second.wait();
    ASSERT_TRUE(status.has_value()) << "the second instance still runs after SIGTERM";
    EXPECT_EQ(*status, 0);
}

} // namespace
