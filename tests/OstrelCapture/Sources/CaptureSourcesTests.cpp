// Microphone and system-audio capture against the private daemon of
// tests/Support/pulse-rig ("virtual_mic" hears what is played into
// "mic_feed"; "speakers" is the default sink).
#include "OstrelCapture/Sources/AudioInputDevices.hpp"
#include "OstrelCapture/Sources/MicCapture.hpp"
#include "OstrelCapture/Sources/SystemTap.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <map>
#include <mutex>
#include <regex>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Collects blocks from a source's thread.
struct Collector {
    std::mutex lock;
    std::vector<float> samples;
    size_t blocks = 0;

    CaptureSource::SampleHandler handler()
    {
        return [this](std::vector<float> block, CaptureSource::CaptureTime) {
            std::lock_guard guard(lock);
            samples.insert(samples.end(), block.begin(), block.end());
            ++blocks;
        };
    }
    size_t count()
    {
        std::lock_guard guard(lock);
        return samples.size();
    }
    size_t blocksSoFar()
    {
        std::lock_guard guard(lock);
        return blocks;
    }
    // Peak over the samples from `from` on.
    float peak(size_t from = 0)
    {
        std::lock_guard guard(lock);
        float p = 0;
        for (size_t i = from; i < samples.size(); ++i)
            p = std::max(p, std::fabs(samples[i]));
        return p;
    }
};

std::string makeTone(const TempDir& dir, const std::string& name, const std::string& remix)
{
    const auto path = (dir / name).string();
    EXPECT_EQ(shell("sox -q -n -r 48000 -c 1 " + dir.path().string() + "/mono.wav synth 1.5 sine 440 vol 0.5 && sox -q "
                    + dir.path().string() + "/mono.wav " + path + " remix " + remix),
              0);
    return path;
}

TEST(AudioInputDevices, ListsTheMicrophoneAndLooksUpExactUids)
{
    PulseAudioSystem audio;
    const auto devices = AudioInputDevices::list(audio);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].uid, "virtual_mic");
    EXPECT_EQ(AudioInputDevices::deviceID(audio, "virtual_mic"), "virtual_mic");
    for (const auto* uid : {"VIRTUAL_MIC", "Virtual_mic", "speakers.monitor", "nope", ""})
        EXPECT_EQ(AudioInputDevices::deviceID(audio, uid), std::nullopt) << uid;
}

TEST(MicCapture, UnknownOrMonitorSourceFailsToBind)
{
    for (const auto* source : {"no_such_source", "speakers.monitor"}) {
        MicCapture mic;
        Collector collector;
        mic.setOnSamples(collector.handler());
        try {
            mic.start(std::string(source));
            FAIL() << source;
        } catch (const MicError& error) {
            EXPECT_EQ(error.kind(), MicError::Kind::deviceBindFailed) << source;
            EXPECT_EQ(std::string(error.what()).rfind("Binding the input device failed: ", 0), 0u) << error.what();
        }
        EXPECT_FALSE(mic.isRunning());
    }
}

TEST(MicCapture, StartsOnceAndStopsDelivering)
{
    MicCapture mic;
    Collector collector;
    mic.setOnSamples(collector.handler());
    mic.start(std::nullopt);
    mic.start(std::nullopt); // harmless
    EXPECT_TRUE(mic.isRunning());
    ASSERT_TRUE(waitUntil([&] { return collector.count() > 16000; }));
    // A second capture of the same source shows the server still sending.
    MicCapture witness;
    Collector witnessed;
    witness.setOnSamples(witnessed.handler());
    witness.start(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return witnessed.count() > 0; }));
    mic.stop();
    const size_t after = collector.count();
    // Watched while the server sent the other capture two blocks more: a
    // stream left open would have had them too.
    const size_t seen = witnessed.blocksSoFar();
    ASSERT_TRUE(waitUntil([&] { return witnessed.blocksSoFar() >= seen + 2; }));
    EXPECT_EQ(collector.count(), after); // nothing after stop
    mic.stop();                          // harmless
}

TEST(MicCapture, KeepsTheFirstChannelOnly)
{
    TempDir dir;
    const auto left = makeTone(dir, "left.wav", "1 0");  // tone left, silence right
    const auto right = makeTone(dir, "right.wav", "0 1"); // silence left, tone right
    struct Row {
        std::string file;
        bool loud;
    };
    for (const auto& row : {Row{left, true}, Row{right, false}}) {
        MicCapture mic;
        Collector collector;
        mic.setOnSamples(collector.handler());
        mic.start(std::string("virtual_mic"));
        ASSERT_EQ(shell("paplay --device=mic_feed " + row.file), 0);
        // The tone's end still travels through the monitor: keep capturing a
        // little longer.
        const size_t played = collector.count();
        waitUntil([&] { return collector.count() > played + 8000; });
        mic.stop();
        if (row.loud) {
            EXPECT_GT(collector.peak(), 0.3f) << row.file;
            // A 440 Hz tone at 16,000 samples per second repeats every
            // 36.36 samples: count the cycles over the loud part.
            std::lock_guard guard(collector.lock);
            const auto& s = collector.samples;
            const auto loud = [](float x) { return std::fabs(x) > 0.1f; };
            const auto first = size_t(std::find_if(s.begin(), s.end(), loud) - s.begin());
            const auto last = size_t(std::find_if(s.rbegin(), s.rend(), loud).base() - s.begin());
            ASSERT_GT(last, first + 16000);
            size_t rises = 0, firstRise = 0, lastRise = 0;
            for (size_t i = first + 1; i < last; ++i)
                if (s[i - 1] < 0 && s[i] >= 0) {
                    if (rises++ == 0)
                        firstRise = i;
                    lastRise = i;
                }
            ASSERT_GT(rises, 100u);
            EXPECT_NEAR(double(lastRise - firstRise) / double(rises - 1), 16000.0 / 440.0, 0.2);
        } else
            EXPECT_LT(collector.peak(), 0.01f) << row.file;
    }
}

// The server is away for 1.5 s mid-capture: both sources come back on their
// own, and each fills and logs a gap of about the outage, rather than
// closing it up or waiting out a slow reconnect.
TEST(CaptureSources, ResumeAfterAServerOutageAndLogTheGap)
{
    LogCapture log;
    TempDir dir;
    const auto tone = makeTone(dir, "tone.wav", "1 1");
    MicCapture mic;
    SystemTap tap;
    Collector near, far;
    mic.setOnSamples(near.handler());
    tap.setOnSamples(far.handler());
    mic.start(std::nullopt);
    tap.start();
    ASSERT_TRUE(waitUntil([&] { return near.count() > 8000 && far.count() > 8000; }));
    const auto away = std::chrono::steady_clock::now();
    rigDaemon("stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rigDaemon("start");
    const auto outage = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - away);
    const size_t nearMark = near.count(), farMark = far.count();
    EXPECT_TRUE(waitUntil(
        [&] {
            return shell("paplay --device=mic_feed " + tone + " && paplay --device=speakers " + tone) == 0
                && near.peak(nearMark) > 0.2f && far.peak(farMark) > 0.2f;
        }));
    mic.stop();
    tap.stop();

    const std::regex line("capture: (miccapture|systemtap)\\.io gap of ([0-9]+) ms after a sound-server restart "
                          "filled with silence \\(placed by the earliest of [0-9]+ reports, [0-9]+ frames held\\)");
    std::map<std::string, long> gaps;
    for (const auto& text : log.lines()) {
        std::smatch match;
        if (std::regex_match(text, match, line))
            gaps[match[1]] = std::stol(match[2]);
    }
    ASSERT_EQ(gaps.size(), 2u) << "both sources log their gap";
    std::cout << "outage " << outage.count() << " ms; gaps: mic " << gaps["miccapture"] << " ms, system "
              << gaps["systemtap"] << " ms\n";
    // At least the time the server was away; the rig's null sinks may take
    // up to their 2 s latency to deliver again after a start.
    for (const auto& [source, gap] : gaps) {
        EXPECT_GE(gap, 1400) << source;
        EXPECT_LE(gap, outage.count() + 2500) << source;
    }
}

TEST(MicCapture, BadServerFailsToStart)
{
    MicCapture mic("unix:/nonexistent/ostrel-test-socket");
    try {
        mic.start(std::nullopt);
        FAIL();
    } catch (const MicError& error) {
        EXPECT_EQ(error.kind(), MicError::Kind::engineStartFailed);
    }
    EXPECT_FALSE(mic.isRunning());
}

TEST(SystemTap, CapturesFarSpeechAndReportsItsFormat)
{
    TempDir dir;
    const auto speech = (dir / "far.wav").string();
    ASSERT_EQ(shell("espeak-ng -w " + speech + " 'hello from the far side of the call'"), 0);
    SystemTap tap;
    EXPECT_EQ(tap.sampleRate(), 0);
    Collector collector;
    tap.setOnSamples(collector.handler());
    tap.start();
    tap.start(); // harmless
    EXPECT_EQ(tap.sampleRate(), 16000);
    EXPECT_EQ(tap.channelCount(), 2);
    ASSERT_EQ(shell("paplay " + speech), 0);
    EXPECT_TRUE(waitUntil([&] { return collector.peak() > 0.05f; }));
    tap.stop();
    EXPECT_FALSE(tap.isRunning());
    EXPECT_EQ(tap.sampleRate(), 16000);
    EXPECT_EQ(tap.channelCount(), 2);
}

TEST(SystemTap, FollowsTheDefaultSink)
{
    TempDir dir;
    const auto tone = makeTone(dir, "tone.wav", "1 1");
    SystemTap tap;
    Collector collector;
    tap.setOnSamples(collector.handler());
    tap.start();
    // Before the change the tap hears the speakers only.
    ASSERT_EQ(shell("paplay --device=mic_feed " + tone), 0);
    EXPECT_LT(collector.peak(), 0.01f);
    ASSERT_EQ(shell("pactl set-default-sink mic_feed"), 0);
    const size_t mark = collector.count();
    // The move takes a moment: play until the tap hears the new sink.
    EXPECT_TRUE(waitUntil(
        [&] { return shell("paplay --device=mic_feed " + tone) == 0 && collector.peak(mark) > 0.2f; }));
    tap.stop();
    ASSERT_EQ(shell("pactl set-default-sink speakers"), 0);
}

TEST(SystemTap, BadServerFailsWithTapCreation)
{
    SystemTap tap("unix:/nonexistent/ostrel-test-socket");
    try {
        tap.start();
        FAIL();
    } catch (const TapError& error) {
        EXPECT_EQ(error.kind(), TapError::Kind::tapCreationFailed);
        const std::string text = error.what();
        EXPECT_EQ(text.back(), ')');
        EXPECT_NE(text.find(" (" + std::to_string(error.status()) + ")"), std::string::npos);
    }
    EXPECT_FALSE(tap.isRunning());
    EXPECT_EQ(tap.sampleRate(), 0);
}

} // namespace
