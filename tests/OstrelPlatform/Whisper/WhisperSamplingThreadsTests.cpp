// Our build of whisper.cpp, called as the engine calls it.
#include "OstrelPlatform/System/CpuLoad.hpp"
#include "OstrelPlatform/Whisper/WhisperRecognizer.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <omp.h>
#include <whisper.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;

namespace {

std::set<int> threadIds()
{
    std::set<int> ids;
    for (const auto& thread : CpuLoad::threadTimes())
        ids.insert(thread.tid);
    return ids;
}

// whisper.cpp samples a temperature fallback's five candidates on threads
// it starts at every token step; they are held to the calling thread's
// OpenMP count as the graphs' team is, so a thread held to one starts none
// however many whisper.cpp is given. The scripted model falls back through
// every temperature in each window: hundreds of steps, each of which would
// start three threads. Threads are looked for from the first encoder on
// (the spectrogram's, started once a call, are done by then).
TEST(WhisperSamplingThreads, AFallbacksCandidatesAreSampledOnTheCallingThreadsTeam)
{
    const test::TempDir dir;
    const auto model = dir.path() / "ggml-model.bin";
    const std::string command = "/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR)
        + "/scripts/ml/make_whisper_model.py' '" + model.string() + "' --scripted";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    loadWhisperCpuBackend();
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(model.c_str(), contextParams);
    ASSERT_NE(context, nullptr);
    struct Watch {
        std::set<int> before;
        std::atomic<bool> encoding{false}, done{false};
    } watch;
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 4;
    params.greedy.best_of = 5;
    params.language = "en";
    params.print_progress = false;
    params.print_realtime = false;
    params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* user) {
        auto& w = *static_cast<Watch*>(user);
        if (!w.encoding) {
            w.before = threadIds();
            w.encoding = true;
        }
        return true;
    };
    params.encoder_begin_callback_user_data = &watch;
    std::vector<float> audio(20 * 16000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.2f * float(std::sin(2 * M_PI * 220 * double(i) / 16000));
    int result = -1;
    std::thread job([&] {
        omp_set_num_threads(1);
        result = whisper_full(context, params, audio.data(), int(audio.size()));
        watch.done = true;
    });
    std::set<int> started;
    while (!watch.done) {
        if (watch.encoding)
            for (const int id : threadIds())
                if (!watch.before.contains(id))
                    started.insert(id);
        std::this_thread::yield();
    }
    job.join();
    whisper_free(context);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(started.empty()) << started.size() << " threads started during the token steps";
}

} // namespace
