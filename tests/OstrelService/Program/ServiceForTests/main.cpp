// OstrelServiceForTests: the service program built for the tests, never
// installed. It runs the shipped program's code and takes the switches that
// the shipped program must not read:
//   OSTREL_SERVICE_EXIT_SECONDS   the idle exit's delay (fractions allowed)
//   OSTREL_TEST_STOP_BEFORE_META  stop (SIGSTOP) each job once its transcripts
//                                 are written and before its meta.json is
//   OSTREL_TEST_SLOW_START        stall start-up, just before listening, for
//                                 three idle delays (a slow library load)
//   OSTREL_TEST_CRASH_AT_AUDIO    die (SIGKILL) as a job opens its audio, as a
//                                 file that crashes the decoder at its first read
//   OSTREL_TEST_ENGINE_MODULE     the engines' module's file, in place of the
//                                 one beside the program
//   OSTREL_TEST_HOLD_JOBS=DIR     hold each job as it opens its audio (its
//                                 engine at work) until DIR holds a file named
//                                 as the audio's folder (the session's): a job
//                                 that runs for as long as the test wants
#include "OstrelService/Pipeline/TranscriptWriter.hpp"
#include "OstrelService/Program/ServiceProgram.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

int main(int argc, char** argv)
{
    ostrel::ServiceProgramOptions options;
    if (const char* seconds = std::getenv("OSTREL_SERVICE_EXIT_SECONDS")) {
        const double s = std::atof(seconds);
        if (s > 0 && s < 86400)
            options.idleExitDelay = std::chrono::milliseconds(int64_t(s * 1000));
    }
    if (std::getenv("OSTREL_TEST_STOP_BEFORE_META"))
        ostrel::TranscriptWriter::setTranscriptsWrittenHook([] { ::raise(SIGSTOP); });
    if (std::getenv("OSTREL_TEST_CRASH_AT_AUDIO"))
        options.beforeAudioRead = [](const std::filesystem::path&) { ::raise(SIGKILL); };
    if (const char* dir = std::getenv("OSTREL_TEST_HOLD_JOBS"))
        options.beforeAudioRead = [released = std::filesystem::path(dir)](const std::filesystem::path& file) {
            const auto release = released / file.parent_path().filename();
            while (!std::filesystem::exists(release))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
    if (std::getenv("OSTREL_TEST_SLOW_START"))
        options.beforeListening = [delay = options.idleExitDelay] { std::this_thread::sleep_for(3 * delay); };
    if (const char* module = std::getenv("OSTREL_TEST_ENGINE_MODULE"))
        options.engineModule = module;
    return ostrel::runServiceProgram(argc, argv, options);
}
