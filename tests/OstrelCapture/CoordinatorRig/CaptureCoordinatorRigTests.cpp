// A whole recording under tests/Support/pulse-rig: the real call monitor,
// coordinator, active session and finaliser. A fake "zoom" holds the virtual
// microphone and plays into the speakers; near speech is played into the
// microphone's feed, far speech into the speakers. Detection and the
// watchdog are shortened; the prompt is confirmed at once.
#include "OstrelCapture/CaptureCoordinator.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelPlatform/Media/AudioFileReader.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include "Support/OstrelctlRun.hpp"
#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <csignal>
#include <sys/stat.h>

using namespace ostrel;
using namespace ostrel::test;
namespace fs = std::filesystem;

namespace {

unsigned mode(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// RMS per 100 ms frame of each channel.
struct Loudness {
    std::vector<float> left, right;
};

Loudness loudness(const fs::path& file, int& channels)
{
    AudioFileReader reader(file);
    channels = reader.channels();
    const size_t frame = size_t(reader.sampleRate() / 10);
    Loudness out;
    double sumL = 0, sumR = 0;
    size_t n = 0;
    reader.read([&](std::span<const float* const> planes, size_t frames) {
        for (size_t i = 0; i < frames; ++i) {
            sumL += double(planes[0][i]) * planes[0][i];
            sumR += planes.size() > 1 ? double(planes[1][i]) * planes[1][i] : 0;
            if (++n == frame) {
                out.left.push_back(float(std::sqrt(sumL / double(n))));
                out.right.push_back(float(std::sqrt(sumR / double(n))));
                sumL = sumR = 0;
                n = 0;
            }
        }
    });
    return out;
}

TEST(CaptureCoordinatorRig, FakeZoomCallIsDetectedRecordedAndFinalised)
{
    ASSERT_FALSE(pulseRigDir().empty()) << "run under tests/Support/pulse-rig";
    TempEnvironment environment;
    TempDir dir;
    const auto near = (dir / "near.wav").string();
    const auto far = (dir / "far.wav").string();
    ASSERT_EQ(shell("espeak-ng -w " + near + " 'this is the near side of the call speaking into the microphone'"), 0);
    ASSERT_EQ(shell("espeak-ng -w " + far + " 'and this is the far side answering through the speakers'"), 0);

    InMemoryUserDefaults defaults;
    for (const char* key : {"detect.startDebounce", "detect.endDebounce", "detect.releaseDebounce", "detect.acquireDebounce"})
        defaults.set(key, "1");
    const DetectionTuning tuning = DetectionTuning::fromUserDefaults(defaults);
    OstrelSettings settings;
    settings.preRollSeconds = 2;
    settings.watchdogSeconds = 2;
    PulseAudioSystem audio;

    SerialQueue loop("test.main");
    std::unique_ptr<CaptureCoordinator> coordinator;
    std::mutex lock;
    std::vector<std::string> states;
    std::vector<std::string> errors;
    std::promise<std::optional<fs::path>> finalized;
    const auto sawState = [&](const std::string& state) {
        std::lock_guard guard(lock);
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    loop.sync([&] {
        coordinator = std::make_unique<CaptureCoordinator>(
            CaptureCoordinator::Config{.settings = settings, .cachesDir = dir / "caches",
                                       .libraryDir = dir / "library", .tuning = tuning},
            CaptureCoordinator::liveEnvironment(loop, audio, defaults, tuning),
            CaptureCoordinator::Callbacks{
                .onCallDetected = [&] { loop.post([&] { coordinator->confirmRecording(); }); },
                .onStateChanged =
                    [&](RecordingState state) {
                        std::lock_guard guard(lock);
                        states.emplace_back(name(state));
                    },
                .onFinalized = [&](std::optional<fs::path> folder, SavedRecording) { finalized.set_value(folder); },
                .onError =
                    [&](const std::string& text) {
                        std::lock_guard guard(lock);
                        errors.push_back(text);
                    },
            });
        coordinator->startMonitoring();
    });

    {
        ChildProcess recorder({rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"});
        ChildProcess player({rigProgram("zoom"), "--playback", "--device=speakers", "--raw",
                             "--property=application.process.id=" + std::to_string(recorder.pid())},
                            "/dev/zero");
        ASSERT_TRUE(waitUntil([&] { return sawState("recording"); }));
        EXPECT_EQ(shell("paplay --device=mic_feed " + near), 0);
        EXPECT_EQ(shell("paplay --device=speakers " + far), 0);
    }
    auto result = finalized.get_future();
    ASSERT_EQ(result.wait_for(patience()), std::future_status::ready);
    const auto folder = result.get();
    loop.sync([&] { coordinator.reset(); });

    {
        std::lock_guard guard(lock);
        EXPECT_EQ(states, (std::vector<std::string>{"preRoll", "recording", "windDown", "finishing", "idle"}));
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->parent_path(), dir / "library");
    EXPECT_TRUE(std::regex_match(folder->filename().string(), std::regex(R"(\d\d\.\d\d\.\d{4}-\d\d\.\d\d-call)")))
        << *folder;

    int channels = 0;
    const auto level = loudness(*folder / "source.m4a", channels);
    EXPECT_EQ(channels, 2);
    int nearFrames = 0, farFrames = 0;
    std::optional<size_t> firstNear, firstFar;
    for (size_t i = 0; i < level.left.size(); ++i) {
        if (level.left[i] > 0.01f && level.left[i] > 4 * level.right[i]) {
            ++nearFrames;
            firstNear = firstNear.value_or(i);
        }
        if (level.right[i] > 0.01f && level.right[i] > 4 * level.left[i]) {
            ++farFrames;
            firstFar = firstFar.value_or(i);
        }
    }
    EXPECT_GE(nearFrames, 10); // each phrase lasts seconds
    EXPECT_GE(farFrames, 10);
    ASSERT_TRUE(firstNear && firstFar);
    EXPECT_LT(*firstNear, *firstFar);

    const auto meta = nlohmann::json::parse(readFile(*folder / "meta.json"));
    EXPECT_EQ(meta["source"]["app_bundle_id"], "us.zoom.xos");
    EXPECT_EQ(meta["audio"]["channel_layout"], "L=mic R=system");
    EXPECT_EQ(meta["transcript"]["status"], "pending");
    EXPECT_EQ(meta["kind"], "recorded");
    for (const auto& path : {*folder, *folder / "source.m4a", *folder / "meta.json"})
        EXPECT_EQ(mode(path) & 077, 0u) << path;
    // The temporary tracks are gone once merged.
    EXPECT_FALSE(fs::exists(dir / "caches" / "sessions" / meta["id"].get<std::string>() / "mic.m4a"));
}

struct Stereo {
    std::vector<float> left, right;
    int rate = 0;
};

Stereo readStereo(const fs::path& file)
{
    AudioFileReader reader(file);
    Stereo out;
    out.rate = reader.sampleRate();
    reader.read([&](std::span<const float* const> planes, size_t frames) {
        out.left.insert(out.left.end(), planes[0], planes[0] + frames);
        const float* right = planes.size() > 1 ? planes[1] : planes[0];
        out.right.insert(out.right.end(), right, right + frames);
    });
    return out;
}

// The lag (in samples, right behind left when positive) at which the two
// channels of [from, from + length) correlate best, within ±maxLag.
int bestLag(const Stereo& audio, size_t from, size_t length, int maxLag)
{
    double best = -1;
    int lag = 0;
    for (int d = -maxLag; d <= maxLag; ++d) {
        double sum = 0;
        for (size_t i = from; i < from + length; ++i) {
            const auto j = int64_t(i) + d;
            if (j >= 0 && size_t(j) < audio.right.size())
                sum += double(audio.left[i]) * audio.right[size_t(j)];
        }
        if (sum > best) {
            best = sum;
            lag = d;
        }
    }
    return lag;
}

// Longest run of exact zeros, leaving out the last `spare` samples (the
// encoder's last frame of each track may be padded).
size_t longestZeroRun(const std::vector<float>& samples, size_t spare)
{
    size_t longest = 0, run = 0;
    for (const float x : std::span(samples).first(samples.size() - std::min(spare, samples.size()))) {
        run = x == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Checks that the channels line up within 10 ms in every whole second where
// both carry the signal; answers how many seconds that was.
size_t checkAlignment(const Stereo& audio)
{
    const auto window = size_t(audio.rate);
    const int tolerance = audio.rate / 100; // 10 ms
    const auto loud = [&](const std::vector<float>& samples, size_t from) {
        double sum = 0;
        for (size_t i = from; i < from + window; ++i)
            sum += double(samples[i]) * samples[i];
        return std::sqrt(sum / double(window)) > 0.01;
    };
    std::string lags;
    size_t checked = 0;
    for (size_t from = 0; from + window <= std::min(audio.left.size(), audio.right.size()); from += window) {
        if (!loud(audio.left, from) || !loud(audio.right, from)) {
            lags += "- ";
            continue;
        }
        const int lag = bestLag(audio, from, window, audio.rate / 10);
        lags += std::to_string(lag * 1000 / audio.rate) + " ";
        EXPECT_LE(std::abs(lag), tolerance) << "window at " << from / window << " s";
        ++checked;
    }
    std::cout << "channel offsets per second (ms): " << lags << "\n";
    return checked;
}

// Waits until `sink` plays sound: a second of its monitor holds a byte other
// than zero (a null sink may take its 2 s latency to start).
bool heardAt(const std::string& sink)
{
    return waitUntil([&] {
        return shell("timeout " + std::to_string(patience().count()) + " parec --device=" + sink
                     + ".monitor --raw --format=s16le --rate=8000 --channels=1"
                     " | head -c 16000 | tr -d '\\000' | grep -q .")
               == 0;
    });
}

// White noise into `sink` for as long as it runs (pacat reads /dev/urandom),
// at a volume of about 0.3, returned once the sink plays it. The player keeps
// 20 s queued in the server (its default is 2 s): a player starved of the CPU
// for longer than its queue leaves silence in what the sink plays, which the
// recording then holds truly, and a busy machine must not make the signal
// itself break off.
std::unique_ptr<ChildProcess> noiseInto(const std::string& sink)
{
    auto player = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                                 "--volume=43000", "--latency-msec=20000", "--device=" + sink},
        "/dev/urandom");
    EXPECT_TRUE(heardAt(sink)) << "the noise is not heard";
    return player;
}

// How many seconds both tracks of the recording under way hold: the
// recorders write a fragment ("moof") a second.
size_t secondsRecorded(const fs::path& sessions)
{
    std::vector<size_t> fragments;
    std::error_code error;
    for (fs::recursive_directory_iterator it(sessions, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".m4a")
            continue;
        const std::string bytes = readFile(it->path());
        size_t count = 0;
        for (auto at = bytes.find("moof"); at != std::string::npos; at = bytes.find("moof", at + 4))
            ++count;
        fragments.push_back(count);
    }
    return fragments.size() == 2 ? std::min(fragments[0], fragments[1]) : 0;
}

// `ostrelctl capture record --manual` into dir/library, ended by hand
// (SIGTERM, as Ctrl-C) once the test has what it needs, however long the
// start took.
class HandRecording {
public:
    explicit HandRecording(const TempDir& dir)
        : out_(dir / "out.txt"),
          recorder_({ostrelctlPath().string(), "capture", "record", "--manual", "--seconds", "3600", "--library",
                     (dir / "library").string()},
                    {}, out_.string())
    {
    }
    // How many seconds both tracks hold so far.
    static size_t seconds() { return secondsRecorded(fs::path(std::getenv("XDG_CACHE_HOME")) / "ostrel" / "sessions"); }
    // Once both tracks have placed their audio after a sound-server restart,
    // as the recorder's log says: the longer of their gaps, in whole seconds
    // rounded up (the silence may still be on its way to the files).
    static std::optional<size_t> resumedAfter()
    {
        const auto log = fs::path(std::getenv("XDG_STATE_HOME")) / "ostrel" / "logs" / "ostrel.log";
        const std::string text = fs::exists(log) ? readFile(log) : std::string();
        std::optional<size_t> longest;
        for (const std::string track : {"miccapture.io gap of ", "systemtap.io gap of "}) {
            const auto at = text.find(track);
            if (at == std::string::npos)
                return std::nullopt;
            const size_t ms = std::strtoul(text.c_str() + at + track.size(), nullptr, 10);
            longest = std::max(longest.value_or(0), (ms + 999) / 1000);
        }
        return longest;
    }
    // Ends it: the session folder it printed, or nothing when it failed.
    std::optional<fs::path> end()
    {
        ::kill(recorder_.pid(), SIGTERM);
        const int status = recorder_.wait();
        const std::string printed = fs::exists(out_) ? readFile(out_) : std::string();
        if (status != 0 || printed.empty())
            return std::nullopt;
        return fs::path(printed.substr(0, printed.size() - 1));
    }

private:
    fs::path out_;
    ChildProcess recorder_;
};

// A coordinator with the default settings and tuning on the rig's sound
// server: its temporary sessions in dir/caches, its library dir/library.
std::unique_ptr<CaptureCoordinator> liveCoordinator(Executor& loop, PulseAudioSystem& audio,
                                                    InMemoryUserDefaults& defaults, const TempDir& dir,
                                                    CaptureCoordinator::Callbacks callbacks)
{
    return std::make_unique<CaptureCoordinator>(
        CaptureCoordinator::Config{.settings = {}, .cachesDir = dir / "caches", .libraryDir = dir / "library"},
        CaptureCoordinator::liveEnvironment(loop, audio, defaults, {}), std::move(callbacks));
}

// One noise played into the microphone's feed, which is also the default
// sink: both channels of the recording carry the same signal and must line
// up in every second, with no silence the server never reported.
TEST(CaptureCoordinatorRig, ChannelsOfOneSignalStayAlignedWithoutInsertedZeros)
{
    SKIP_WITHOUT_OSTRELCTL();
    ASSERT_FALSE(pulseRigDir().empty()) << "run under tests/Support/pulse-rig";
    TempEnvironment environment;
    TempDir dir;
    ASSERT_EQ(shell("pactl set-default-sink mic_feed"), 0);
    std::optional<fs::path> folder;
    {
        const auto player = noiseInto("mic_feed");
        HandRecording recording(dir);
        ASSERT_TRUE(waitUntil([&] { return HandRecording::seconds() >= 10; })) << "the recording did not get under way";
        folder = recording.end();
    }
    ASSERT_EQ(shell("pactl set-default-sink speakers"), 0);
    ASSERT_TRUE(folder);
    const auto audio = readStereo(*folder / "source.m4a");
    ASSERT_EQ(audio.rate, 16000);
    ASSERT_GT(audio.left.size(), size_t(9 * audio.rate));

    EXPECT_EQ(checkAlignment(audio), audio.left.size() / size_t(audio.rate));
    const auto frame = size_t(1024);
    EXPECT_LE(longestZeroRun(audio.left, frame), size_t(audio.rate / 50)) << "left";
    EXPECT_LE(longestZeroRun(audio.right, frame), size_t(audio.rate / 50)) << "right";
}

// The sound server is away for 1.5 s mid-recording: both tracks resume
// where the server's timing places them, still in line with each other.
TEST(CaptureCoordinatorRig, ChannelsStayAlignedAcrossASoundServerRestart)
{
    SKIP_WITHOUT_OSTRELCTL();
    ASSERT_FALSE(pulseRigDir().empty()) << "run under tests/Support/pulse-rig";
    TempEnvironment environment;
    TempDir dir;
    ASSERT_EQ(shell("pactl set-default-sink mic_feed"), 0);
    std::optional<fs::path> folder;
    {
        const auto player = noiseInto("mic_feed");
        HandRecording recording(dir);
        ASSERT_TRUE(waitUntil([&] { return HandRecording::seconds() >= 5; })) << "the recording did not get under way";
        rigDaemon("stop");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the outage
        rigDaemon("start"); // once it answers, as the capture's reconnect finds it
        ASSERT_EQ(shell("pactl set-default-sink mic_feed"), 0);
        const auto again = noiseInto("mic_feed");
        // Both tracks placed their new audio after the outage's gap (however
        // long the restart took on a busy machine), then five seconds of noise.
        std::optional<size_t> gap;
        ASSERT_TRUE(waitUntil([&] { return (gap = HandRecording::resumedAfter()).has_value(); }))
            << "the recording did not resume";
        const size_t back = HandRecording::seconds();
        ASSERT_TRUE(waitUntil([&] { return HandRecording::seconds() >= back + *gap + 5; })) << "the recording stalled";
        folder = recording.end();
    }
    ASSERT_EQ(shell("pactl set-default-sink speakers"), 0);
    ASSERT_TRUE(folder);
    const auto audio = readStereo(*folder / "source.m4a");
    ASSERT_EQ(audio.rate, 16000);
    // About five seconds before the outage and five after it.
    EXPECT_GE(checkAlignment(audio), 8u);
}

// A start while the sound server is away (restarting) fails with the reason
// and leaves the coordinator idle; the next start, once the server answers
// again, records.
TEST(CaptureCoordinatorRig, AStartWhileTheSoundServerIsAwayFailsWithTheReasonAndTheNextOneRecords)
{
    ASSERT_FALSE(pulseRigDir().empty()) << "run under tests/Support/pulse-rig";
    LogCapture log;
    TempEnvironment environment;
    TempDir dir;
    InMemoryUserDefaults defaults;
    PulseAudioSystem audio;
    SerialQueue loop("test.main");
    std::unique_ptr<CaptureCoordinator> coordinator;
    std::mutex lock;
    std::vector<std::string> errors;
    std::promise<std::optional<fs::path>> finalized;
    loop.sync([&] {
        coordinator = liveCoordinator(
            loop, audio, defaults, dir,
            CaptureCoordinator::Callbacks{
                .onFinalized = [&](std::optional<fs::path> folder, SavedRecording) { finalized.set_value(folder); },
                .onError =
                    [&](const std::string& text) {
                        std::lock_guard guard(lock);
                        errors.push_back(text);
                    },
            });
    });
    const auto state = [&] {
        RecordingState now = RecordingState::idle;
        loop.sync([&] { now = coordinator->machine().state(); });
        return now;
    };

    {
        rigDaemon("stop");
        struct Restart {
            ~Restart() { rigDaemon("start"); } // once it answers, as the next start finds it
        } restart;
        loop.sync([&] { coordinator->startManual(); });
        EXPECT_EQ(state(), RecordingState::idle);
        std::lock_guard guard(lock);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("Connection refused"), std::string::npos) << errors[0];
    }
    EXPECT_TRUE(log.contains("capture: startCapture failed: ")) << "the reason is logged";

    loop.sync([&] { coordinator->startManual(); });
    EXPECT_EQ(state(), RecordingState::recording);
    ASSERT_TRUE(waitUntil([&] { return secondsRecorded(dir / "caches" / "sessions") >= 1; }));
    loop.sync([&] { coordinator->stopRecording(); });
    auto result = finalized.get_future();
    ASSERT_EQ(result.wait_for(patience()), std::future_status::ready);
    const auto folder = result.get();
    loop.sync([&] { coordinator.reset(); });
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::is_regular_file(*folder / "source.m4a"));
    std::lock_guard guard(lock);
    EXPECT_EQ(errors.size(), 1u) << errors.back();
}

// The coordinator's loop with its timers running `factor` times faster, so
// the checks due 30 s and 90 s into a recording come within seconds, counted
// from start(): once the sources deliver, however long their start took on
// a busy machine (a delayed task posted before waits for it).
class FastTimers final : public Executor {
public:
    FastTimers(Executor& loop, int factor) : loop_(loop), factor_(factor) {}
    void post(Task task) override { loop_.post(std::move(task)); }
    TaskHandle postAfter(std::chrono::nanoseconds delay, Task task) override
    {
        std::lock_guard guard(lock_);
        if (started_)
            return loop_.postAfter(delay / factor_, std::move(task));
        auto handle = TaskHandle::make();
        held_.push_back({delay, handle, std::move(task)});
        return handle;
    }
    void sync(Task task) override { loop_.sync(std::move(task)); }
    bool isCurrent() const override { return loop_.isCurrent(); }

    void start()
    {
        std::lock_guard guard(lock_);
        started_ = true;
        for (auto& held : held_)
            loop_.postAfter(held.delay / factor_, [handle = held.handle, task = std::move(held.task)] {
                if (!handle.isCancelled())
                    task();
            });
        held_.clear();
    }

private:
    struct Held {
        std::chrono::nanoseconds delay;
        TaskHandle handle;
        Task task;
    };
    Executor& loop_;
    int factor_;
    std::mutex lock_;
    bool started_ = false;
    std::vector<Held> held_;
};

// A call application playing the far side to a sink that is not the default
// one leaves the recorded monitor silent: the silent-system notice comes at
// 90 s and the consent reminder never does. Played to the default sink, it
// is the other way round.
TEST(CaptureCoordinatorRig, AFarSidePlayedElsewhereIsReportedSilent)
{
    ASSERT_FALSE(pulseRigDir().empty()) << "run under tests/Support/pulse-rig";
    TempEnvironment environment;
    TempDir dir;
    const auto module = [] {
        FILE* out = ::popen("pactl load-module module-null-sink sink_name=elsewhere", "r");
        int index = -1;
        if (out) {
            if (std::fscanf(out, "%d", &index) != 1)
                index = -1;
            ::pclose(out);
        }
        return index;
    }();
    ASSERT_GE(module, 0) << "no second sink";
    static constexpr int factor = 10;

    struct Row {
        const char* sink;
        bool silentNotice;
        bool consentReminder;
    };
    for (const Row row : {Row{"elsewhere", true, false}, Row{"speakers", false, true}}) {
        SCOPED_TRACE(row.sink);
        LogCapture log;
        InMemoryUserDefaults defaults;
        PulseAudioSystem audio;
        SerialQueue queue("test.main");
        FastTimers loop(queue, factor);
        std::unique_ptr<CaptureCoordinator> coordinator;
        std::atomic<int> silent = 0, reminders = 0;
        std::promise<std::optional<fs::path>> finalized;
        // The far side: noise for as long as the row needs.
        ChildProcess call({rigProgram("zoom"), "--playback", "--device=" + std::string(row.sink), "--raw",
                           "--volume=43000"},
                          "/dev/urandom");
        ASSERT_TRUE(heardAt(row.sink)) << "the far side is not heard";
        loop.sync([&] {
            coordinator = liveCoordinator(
                loop, audio, defaults, dir,
                CaptureCoordinator::Callbacks{
                    .onFinalized = [&](std::optional<fs::path> folder, SavedRecording) { finalized.set_value(folder); },
                    .onSystemSilent = [&] { ++silent; },
                    .onConsentReminderDue = [&] { ++reminders; },
                });
            coordinator->startManual();
        });
        ASSERT_TRUE(waitUntil([&] { return log.contains("tap is delivering"); })) << "the system audio never came";
        loop.start();
        // Both checks were armed before this marker, which runs after them.
        std::promise<void> past;
        loop.postAfter(delayFromSeconds(CaptureCoordinator::checkSilentSystemSeconds + 1), [&] { past.set_value(); });
        ASSERT_EQ(past.get_future().wait_for(patience()), std::future_status::ready);
        loop.sync([&] { coordinator->stopRecording(); });
        ASSERT_EQ(finalized.get_future().wait_for(patience()), std::future_status::ready);
        loop.sync([&] { coordinator.reset(); });

        EXPECT_EQ(silent, row.silentNotice ? 1 : 0);
        EXPECT_EQ(reminders, row.consentReminder ? 1 : 0);
        EXPECT_EQ(log.contains("capture: system audio still silent after 90s - notifying"), row.silentNotice);
    }
    shell("pactl unload-module " + std::to_string(module));
}

// The temporary track files of a recording under way that hold some audio.
std::vector<fs::path> trackFilesWithAudio(const fs::path& sessions)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(sessions, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".m4a" && it->is_regular_file(error) && it->file_size(error) > 2000)
            found.push_back(it->path());
    return found;
}

// A recording killed outright is not lost: the next start of monitoring
// finalises its temporary tracks into the library and removes them. A
// detected call keeps its application.
TEST(CaptureCoordinatorRig, ARecordingKilledMidwayIsRecoveredWhenMonitoringStarts)
{
    SKIP_WITHOUT_OSTRELCTL();
    ASSERT_FALSE(pulseRigDir().empty()) << "run under tests/Support/pulse-rig";
    struct Row {
        const char* mode;
        const char* app; // the recovered session's application; nullptr: none
    };
    for (const Row row : {Row{"--manual", nullptr}, Row{"--auto", "us.zoom.xos"}}) {
        SCOPED_TRACE(row.mode);
        TempEnvironment environment;
        TempDir dir;
        const auto library = dir / "library";
        const auto sessions = fs::path(std::getenv("XDG_CACHE_HOME")) / "ostrel" / "sessions";
        const auto tracks = [&] { return trackFilesWithAudio(sessions); };
        std::vector<std::unique_ptr<ChildProcess>> call;
        if (row.app) {
            for (const char* key : {"detect.startDebounce", "detect.acquireDebounce"})
                ASSERT_EQ(runOstrelctl(std::string("defaults write ") + key + " --float 1").status, 0);
            call.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string>{rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"}));
            call.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string>{rigProgram("zoom"), "--playback", "--device=speakers", "--raw",
                                         "--property=application.process.id=" + std::to_string(call[0]->pid())},
                "/dev/zero"));
        }
        {
            ChildProcess recorder({ostrelctlPath().string(), "capture", "record", row.mode, "--seconds", "120",
                                   "--library", library.string()});
            // Killed once four seconds of both tracks are on disk.
            ASSERT_TRUE(waitUntil([&] { return tracks().size() == 2 && secondsRecorded(sessions) >= 4; }));
            ::kill(recorder.pid(), SIGKILL);
            recorder.wait();
        }
        call.clear();
        ASSERT_EQ(tracks().size(), 2u); // left behind by the crash
        EXPECT_FALSE(fs::exists(library) && !fs::is_empty(library));

        const auto run = runOstrelctl("capture monitor --seconds 1");
        ASSERT_EQ(run.status, 0);
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(library))
            folders.push_back(entry.path());
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(fs::is_regular_file(folders[0] / "source.m4a"));
        const auto meta = nlohmann::json::parse(readFile(folders[0] / "meta.json"));
        EXPECT_EQ(meta["transcript"]["status"], "pending");
        EXPECT_EQ(meta["kind"], "recorded");
        EXPECT_GE(meta["duration_seconds"].get<int>(), 3);
        if (row.app)
            EXPECT_EQ(meta["source"].value("app_bundle_id", ""), row.app);
        else
            EXPECT_FALSE(meta["source"].contains("app_bundle_id"));
        EXPECT_NE(run.out.find("recovered interrupted session"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(sessions)) << "no temporary session folder is left";
    }
}

TEST(CaptureCoordinatorRig, OstrelctlRecordsByHandAndPrintsTheFolder)
{
    SKIP_WITHOUT_OSTRELCTL();
    ASSERT_FALSE(pulseRigDir().empty()) << "run under tests/Support/pulse-rig";
    TempEnvironment environment;
    TempDir dir;
    const auto sessions = fs::path(std::getenv("XDG_CACHE_HOME")) / "ostrel" / "sessions";
    const auto out = (dir / "out.txt").string();
    int status = -1;
    {
        // Ended by hand (SIGTERM, as Ctrl-C) once both tracks hold audio, so a
        // slow start of either source on a loaded machine cannot end the
        // recording before it delivered.
        ChildProcess recorder({ostrelctlPath().string(), "capture", "record", "--manual", "--seconds", "120",
                               "--library", (dir / "library").string()},
                              {}, out);
        ASSERT_TRUE(waitUntil([&] { return trackFilesWithAudio(sessions).size() == 2; }));
        ::kill(recorder.pid(), SIGTERM);
        status = recorder.wait();
    }
    ASSERT_EQ(status, 0);
    const auto printed = readFile(out);
    ASSERT_FALSE(printed.empty());
    const fs::path folder = printed.substr(0, printed.size() - 1);
    EXPECT_EQ(folder.parent_path(), dir / "library");
    EXPECT_TRUE(fs::is_regular_file(folder / "source.m4a"));
    const auto meta = nlohmann::json::parse(readFile(folder / "meta.json"));
    EXPECT_EQ(meta["audio"]["channel_layout"], "L=mic R=system");
    EXPECT_FALSE(meta["source"].contains("app_bundle_id")); // nobody's call

    EXPECT_EQ(runOstrelctl("capture record --manual").status, 2);
    EXPECT_EQ(runOstrelctl("capture record --auto --manual --seconds 1").status, 2);
}

} // namespace
