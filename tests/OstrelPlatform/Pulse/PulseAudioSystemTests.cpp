// Runs under tests/Support/pulse-rig: a private daemon with the default sink
// "speakers", the feed sink "mic_feed" and the virtual microphone "virtual_mic".
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include "Support/PulseRig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Returns a copy of the first entry whose pid matches, or nullopt; callers dereference the result
// only after checking it or after a waitUntil that required it.
std::optional<AudioProcessInfo> find(const std::vector<AudioProcessInfo>& list, pid_t pid)
{
    for (const auto& entry : list)
        if (entry.pid == pid)
            return entry;
    return std::nullopt;
}

// A fake call: "zoom" records the microphone and plays into the speakers as
// one process (the playback stream carries the recorder's pid).
struct FakeCall {
    // The recorder is declared first so it is built first: members initialize in declaration
    // order, and the player's argument reads recorder.pid().
    ChildProcess recorder{{rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"}};
    ChildProcess player{{rigProgram("zoom"), "--playback", "--device=speakers", "--raw",
                         "--property=application.process.id=" + std::to_string(recorder.pid())},
                        "/dev/zero"};
};

TEST(PulseAudioSystem, ListsAFakeCallWithInputAndOutput)
{
    PulseAudioSystem audio;
    FakeCall call;
    std::vector<AudioProcessInfo> snapshot;
    // Streams show up asynchronously, so this polls; snapshot is assigned inside the lambda so the
    // assertions below inspect the very snapshot that met the condition.
    ASSERT_TRUE(waitUntil([&] {
        snapshot = audio.snapshot();
        const auto entry = find(snapshot, call.recorder.pid());
        return entry && entry->runningInput && entry->runningOutput;
    }));
    EXPECT_EQ(find(snapshot, call.recorder.pid())->appId, "us.zoom.xos");
    // The remap module's own record stream has no process and stays out.
    for (const auto& entry : snapshot)
        EXPECT_EQ(entry.pid, call.recorder.pid());

    const auto speakers = audio.defaultDevice(AudioDirection::output);
    EXPECT_EQ(speakers, (AudioDevice{AudioDirection::output, "speakers"}));
    EXPECT_TRUE(audio.isRunning(speakers));
    EXPECT_EQ(audio.defaultDevice(AudioDirection::input).name, "virtual_mic");
    // An unknown sink reads as not running rather than failing.
    EXPECT_FALSE(audio.isRunning({AudioDirection::output, "no_such_sink"}));
}

TEST(PulseAudioSystem, MonitorReadersDoNotHoldTheMicrophone)
{
    PulseAudioSystem audio;
    // The meter records the speakers' monitor source, which must not count as using the
    // microphone.
    ChildProcess meter({rigProgram("obs"), "--record", "--device=speakers.monitor", "--raw"});
    ChildProcess recorder({rigProgram("obs"), "--record", "--device=virtual_mic", "--raw"});
    std::vector<AudioProcessInfo> snapshot;
    ASSERT_TRUE(waitUntil([&] {
        snapshot = audio.snapshot();
        return find(snapshot, recorder.pid()).has_value();
    }));
    EXPECT_FALSE(find(snapshot, meter.pid()).has_value());
    const auto entry = *find(snapshot, recorder.pid());
    // The recorder only records, so input is running and output is not.
    EXPECT_EQ(entry, (AudioProcessInfo{recorder.pid(), "com.obsproject.obs-studio", true, false}));
}

TEST(PulseAudioSystem, ListsInputDevicesWithoutMonitors)
{
    PulseAudioSystem audio;
    const auto devices = audio.inputDevices();
    // The monitor sources of "speakers" and "mic_feed" are left out, leaving only "virtual_mic".
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], (AudioDeviceInfo{"virtual_mic", "VirtualMic"}));
}

TEST(PulseAudioSystem, ListenersRunThroughTheirPostFunction)
{
    PulseAudioSystem audio;
    std::atomic<int> defaultChanges{0}, runningChanges{0}, posts{0};
    // post counts and then runs the callback at once, so posts equals the sum of both counters
    // only if every notification went through post.
    const auto post = [&](std::function<void()> f) {
        ++posts;
        f();
    };
    const auto defaults = audio.addDefaultDeviceListener(AudioDirection::output, post, [&] { ++defaultChanges; });
    const auto running = audio.addRunningListener({AudioDirection::output, "speakers"}, post, [&] { ++runningChanges; });
    // A zero id means the listener was not registered.
    ASSERT_NE(defaults, 0u);
    ASSERT_NE(running, 0u);

    {
        // The player is destroyed at the end of this block, so the default-sink change below
        // happens with the speakers idle again.
        ChildProcess player({rigProgram("zoom"), "--playback", "--device=speakers", "--raw"}, "/dev/zero");
        EXPECT_TRUE(waitUntil([&] { return runningChanges > 0; }));
    }
    ASSERT_EQ(shell("pactl set-default-sink mic_feed"), 0);
    EXPECT_TRUE(waitUntil([&] { return defaultChanges > 0; }));
    EXPECT_EQ(posts.load(), defaultChanges + runningChanges);

    audio.removeListener(defaults);
    audio.removeListener(running);
    const int before = defaultChanges;
    ASSERT_EQ(shell("pactl set-default-sink speakers"), 0);
    EXPECT_TRUE(waitUntil([&] { return audio.defaultDevice(AudioDirection::output).name == "speakers"; }));
    EXPECT_EQ(defaultChanges.load(), before);
}

TEST(PulseAudioSystem, SurvivesAServerRestartDuringQueries)
{
    PulseAudioSystem audio;
    std::atomic<int> lostOrBack{0};
    audio.addDefaultDeviceListener(AudioDirection::output, [](std::function<void()> f) { f(); },
                                   [&] { ++lostOrBack; });
    std::atomic<bool> stop{false};
    std::vector<std::thread> queries;
    // Three threads keep querying across the daemon stop and start, so the queries run while the
    // connection is lost and rebuilt.
    for (int i = 0; i < 3; ++i)
        queries.emplace_back([&] {
            while (!stop) {
                audio.snapshot();
                audio.isRunning(audio.defaultDevice(AudioDirection::output));
                audio.inputDevices();
            }
        });

    rigDaemon("stop");
    // While the daemon is down, queries return empty results instead of blocking.
    EXPECT_TRUE(waitUntil([&] { return audio.defaultDevice(AudioDirection::output).empty(); }));
    EXPECT_TRUE(audio.snapshot().empty());
    EXPECT_TRUE(audio.inputDevices().empty());
    rigDaemon("start");
    EXPECT_TRUE(waitUntil([&] { return audio.defaultDevice(AudioDirection::output).name == "speakers"; }));
    // stop is atomic, so the threads see it and leave their loops before the joins.
    stop = true;
    for (auto& thread : queries)
        thread.join();
    EXPECT_EQ(audio.inputDevices().size(), 1u);
    // At least two notifications are expected: one when the server goes away and one when it
    // returns.
    EXPECT_GE(lostOrBack.load(), 2); // lost, then back
}

} // namespace
