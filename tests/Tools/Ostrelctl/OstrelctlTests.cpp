// ostrelctl's own rules, run as a reviewer runs it: options its usage does not
// name, the help's defaults, and the reasons it prints.
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/types.h>

using namespace ostrel;
using test::runOstrelctl;

namespace {

TEST(Ostrelctl, AnOptionTheUsageDoesNotNameIsRefusedBeforeTheCommandRuns)
{
    const struct {
        const char* arguments;
        int status;
    } rows[] = {
        {"folder-name --epoch 0 --tz UTC --kind call", 0},
        {"folder-name --epoch 0 --tz UTC --kind call --bogus 1", 2},
        {"folder-name --epoch 0 --tz UTC --kind call --bogus=1", 2},
        {"folder-name --epoch=0 --tz=UTC --kind=call --suffix=x", 0},
        {"audio load /nonexistent --mono --stereo", 2},
        // A value that looks like an option belongs to its option.
        {"error code --reply --not-a-code", 1},
    };
    for (const auto& row : rows) {
        const auto run = runOstrelctl(row.arguments);
        EXPECT_EQ(run.status, row.status) << row.arguments;
        if (row.status == 2) {
            EXPECT_TRUE(run.out.empty()) << row.arguments;
            EXPECT_NE(run.err.find("unknown option --"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
        }
    }
}

TEST(Ostrelctl, HelpMarksOptionsWithDefaultsAsOptionalAndNamesTheDefaults)
{
    const auto run = runOstrelctl("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("transcribe-recorded SESSION [--language L] [--engine E] [--diarize]"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("defaults: --language ru, --engine whisper"), std::string::npos);
    EXPECT_EQ(run.out.find("transcribe-recorded SESSION --language"), std::string::npos);
}

TEST(Ostrelctl, UnknownTimeZoneWarnsAndFormatsInUTC)
{
    const auto known = runOstrelctl("folder-name --epoch 0 --tz UTC --kind call");
    const auto unknown = runOstrelctl("folder-name --epoch 0 --tz Mars/Olympus --kind call");
    EXPECT_EQ(known.out, "01.01.1970-00.00-call\n");
    EXPECT_EQ(known.err, "");
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out, known.out);
    EXPECT_NE(unknown.err.find("unknown time zone 'Mars/Olympus'"), std::string::npos) << unknown.err;
    const auto render = runOstrelctl("render --title T --epoch 0 --tz Nowhere/Land", R"({"language":"en","turns":[]})");
    EXPECT_NE(render.err.find("unknown time zone 'Nowhere/Land'"), std::string::npos) << render.err;
}

TEST(Ostrelctl, ModelsPresentNamesTheAbsentMarkers)
{
    test::TempEnvironment env;
    const auto xdg = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(xdg, nullptr);
    const auto dir = std::filesystem::path(xdg) / "ostrel/models/speech-multi-pack";
    test::writeFile(dir / "tokenizer.json", "{}");
    auto run = runOstrelctl("models present whisper");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "missing: tokenizer_config.json ggml-model.bin\n");
    test::writeFile(dir / "tokenizer_config.json", "{}");
    test::writeFile(dir / "ggml-model.bin", "x");
    run = runOstrelctl("models present whisper");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "present\n");
}

// A reply without a known code arrives as its own text, never as a model
// that failed to load; ostrelctl prints it as it came.
TEST(Ostrelctl, AServiceFailurePrintsItsReason)
{
    test::TempEnvironment env;
    const auto script = env.root() / "script.json";
    test::writeFile(script, R"({"transcribeRecorded":{"reply":"meta.json: no such file"},
                               "prewarm":{"reply":"model.missing.gigaam"}})");
    env.set("OSTREL_SERVICE_EXEC",
            (std::filesystem::path(OSTREL_BUILD_DIR) / "tests/Stubs/OstrelServiceStub/OstrelServiceStub").string());
    env.set("OSTREL_SERVICE_SOCKET", (env.root() / "service.sock").string());
    env.set("OSTREL_STUB_SCRIPT", script.string());
    // Both runs reach the one stub: a stub leaving between them would make the
    // second wait for its lock to pass to a new one.
    env.set("OSTREL_STUB_IDLE_MS", "5000");
    env.set("OSTREL_STUB_PIDFILE", (env.root() / "stub.pid").string());
    auto run = runOstrelctl("transcribe-recorded /s/x");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "meta.json: no such file\n");
    run = runOstrelctl("prewarm gigaam");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "model.missing.gigaam\n");
    std::ifstream pidfile(env.root() / "stub.pid");
    pid_t pid = 0;
    if (pidfile >> pid && pid > 0)
        ::kill(pid, SIGTERM);
}

} // namespace
